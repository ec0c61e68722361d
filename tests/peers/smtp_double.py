"""A local SMTP server for the mail tests, on 127.0.0.1 only.

Usage: smtp_double.py MODE CERT KEY OUTDIR, MODE one of "starttls", "implicit", "plain".
Prints "ready PORT" once it listens. Requires the login "shop" / "secret-pass" (PLAIN or LOGIN),
and writes each message to OUTDIR as N.eml with N.rcpt holding the envelope recipients.
"""
import asyncio
import os
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Keep:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos))
        return "250 Message accepted for delivery"


def authenticate(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == b"shop" and auth_data.password == b"secret-pass":
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


def main():
    # Implicit TLS already covers the login; aiosmtpd cannot tell and warns.
    warnings.filterwarnings("ignore")
    mode, cert, key, outdir = sys.argv[1:5]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = Keep(outdir)

    def factory():
        if mode == "starttls":
            return SMTP(handler, tls_context=context, require_starttls=True, authenticator=authenticate,
                        auth_required=True, auth_require_tls=True)
        return SMTP(handler, authenticator=authenticate, auth_required=True, auth_require_tls=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=context if mode == "implicit" else None))
    print("ready", sock.getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
