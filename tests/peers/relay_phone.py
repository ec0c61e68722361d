#!/usr/bin/python3
"""A phone of a shop on the Kestro relay, for the till's tests: it signs up, registers as a phone,
claims a link, seals and signs packages to the till, sends them, and reads, opens and deletes its
own. Packages are sealed as the till seals them: the message signed with Ed25519 over the
package's facts followed by the message, then HPKE base mode (RFC 9180: DHKEM(X25519,
HKDF-SHA256), HKDF-SHA256, AES-256-GCM) with the facts as its info. Debian's python3-cryptography
has no HPKE, so the scheme is written here over its primitives and checked on the RFC's vectors.

    relay_phone.py BASE_URL CLIENT_KEY CA_FILE

One JSON request a line on stdin, one JSON answer a line on stdout ({"ok": true, ...} or
{"ok": false, "error": "..."}):
    {"op": "check"}                         the RFC 9180 vectors
    {"op": "join", "label": L, "shop": S, "token": T}   sign up, register, claim the link
    {"op": "send", "to": TILL, "kind": K, "seq": N, "content": C}
    {"op": "seal", "to": TILL, "kind": K, "seq": N, "content": C}   the body only, not sent
    {"op": "inbox", "till_sign_pub": P}     own packages, opened, then deleted; the last
                                            profile among them is kept for writing estimates
    {"op": "fetch_profile", "url": U, "digest": D}   the profile over the shop's network, its
                                            SHA-256 checked against the code's and kept
    {"op": "profile_link", "code": C}       the same, from a phone link code: each of its
                                            addresses in turn until one serves the profile
    {"op": "profile_stamp"}                 the kept profile's stamp, worked out as the till does
    {"op": "estimate", "to": TILL, "seq": N, "id": ID, "number": NUM,
     "lines": [{"productId": P, "quantityMilli": Q}], "customer": C (optional), "send": false}
                                            an estimate priced and taxed from the kept
                                            profile, sent as kind "estimate" unless send is false
    {"op": "receipts", "till_sign_pub": P}  the inbox's receipts, read
    {"op": "scan", "image": PNG}            the text of the QR code on a screenshot (zbarimg)
    {"op": "link", "code": C, "label": L}   join the shop a relay link code names, as its phone
"""

import base64
from fractions import Fraction
import hashlib
import hmac
import json
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.request

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

KEM_ID, KDF_ID = 0x0020, 0x0001
RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def i2osp(n, size):
    return n.to_bytes(size, "big")


class Suite:
    def __init__(self, aead_id, key_length):
        self.kem_suite = b"KEM" + i2osp(KEM_ID, 2)
        self.suite = b"HPKE" + i2osp(KEM_ID, 2) + i2osp(KDF_ID, 2) + i2osp(aead_id, 2)
        self.nk = key_length

    @staticmethod
    def extract(salt, ikm):
        return hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()

    @staticmethod
    def expand(prk, info, length):
        out, block, i = b"", b"", 1
        while len(out) < length:
            block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
            out += block
            i += 1
        return out[:length]

    def labeled_extract(self, suite, salt, label, ikm):
        return self.extract(salt, b"HPKE-v1" + suite + label + ikm)

    def labeled_expand(self, suite, prk, label, info, length):
        return self.expand(prk, i2osp(length, 2) + b"HPKE-v1" + suite + label + info, length)

    def derive_key_pair(self, ikm):
        prk = self.labeled_extract(self.kem_suite, b"", b"dkp_prk", ikm)
        sk = X25519PrivateKey.from_private_bytes(self.labeled_expand(self.kem_suite, prk, b"sk", b"", 32))
        return sk, sk.public_key().public_bytes(*RAW)

    def shared_secret(self, dh, enc, pk_r):
        prk = self.labeled_extract(self.kem_suite, b"", b"eae_prk", dh)
        return self.labeled_expand(self.kem_suite, prk, b"shared_secret", enc + pk_r, 32)

    def key_schedule(self, shared, info):
        psk_id_hash = self.labeled_extract(self.suite, b"", b"psk_id_hash", b"")
        info_hash = self.labeled_extract(self.suite, b"", b"info_hash", info)
        context = b"\x00" + psk_id_hash + info_hash
        secret = self.labeled_extract(self.suite, shared, b"secret", b"")
        key = self.labeled_expand(self.suite, secret, b"key", context, self.nk)
        nonce = self.labeled_expand(self.suite, secret, b"base_nonce", context, 12)
        return key, nonce

    def seal(self, pk_r, info, plaintext, ikm_e):
        sk_e, enc = self.derive_key_pair(ikm_e)
        dh = sk_e.exchange(X25519PublicKey.from_public_bytes(pk_r))
        key, nonce = self.key_schedule(self.shared_secret(dh, enc, pk_r), info)
        return enc, AESGCM(key).encrypt(nonce, plaintext, b"")

    def open(self, sk_r, enc, info, ciphertext):
        pk_r = sk_r.public_key().public_bytes(*RAW)
        dh = sk_r.exchange(X25519PublicKey.from_public_bytes(enc))
        key, nonce = self.key_schedule(self.shared_secret(dh, enc, pk_r), info)
        return AESGCM(key).decrypt(nonce, ciphertext, b"")


PACKAGES = Suite(0x0002, 32)

# RFC 9180 A.1.1 (AES-128-GCM) and the packages' own suite from the RFC's vector file; the same
# the till's own tests check.
VECTORS = [
    (Suite(0x0001, 16), "4f6465206f6e2061204772656369616e2055726e",
     "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234",
     "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431",
     "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8",
     "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d",
     "fe0e18c9f024ce43799ae393c7e8fe8fce9d218875e8227b0187c04e7d2ea1fc",
     "436f756e742d30",
     "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a"),
    (PACKAGES, "4f6465206f6e2061204772656369616e2055726e",
     "dfd175121e21c253a93df7fab2b69fb20112320188532abb11f2ff74efc5c724",
     "8e806d41aecfcece96a6b47f1e488a3ac6e48090d9b634355c705dd34311d900",
     "4f8282f1b30e39a5d7f3fcccf73d8044a09d89ac168c1929f179e2e93e20b8ae",
     "ac66bae9ffa270cf4a89ed9f274e30c0456babae2572aaaf002ff0d8884ab018",
     "80d96bdd3f508642a68fb2830e2ef4ce03eb527cc07dfc594d930b08fb573f9c",
     "436f756e742d30",
     "23ded2d5d90ea89d975dac4792b297240f194952d7421aacbff0474100052b6bb8aa58d18ef6c42b6960e2e28f"),
]
VECTOR_PT = bytes.fromhex("4265617574792069732074727574682c20747275746820626561757479")


def check_vectors():
    for suite, info, ikm_e, pk_e, sk_r, pk_r, shared, aad, ct in VECTORS:
        info, pk_r, aad = bytes.fromhex(info), bytes.fromhex(pk_r), bytes.fromhex(aad)
        sk_e, enc = suite.derive_key_pair(bytes.fromhex(ikm_e))
        assert enc.hex() == pk_e, "the ephemeral key differs"
        dh = sk_e.exchange(X25519PublicKey.from_public_bytes(pk_r))
        assert suite.shared_secret(dh, enc, pk_r).hex() == shared, "the shared secret differs"
        key, nonce = suite.key_schedule(bytes.fromhex(shared), info)
        assert AESGCM(key).encrypt(nonce, VECTOR_PT, aad).hex() == ct, "the ciphertext differs"
        receiver = X25519PrivateKey.from_private_bytes(bytes.fromhex(sk_r))
        dh_r = receiver.exchange(X25519PublicKey.from_public_bytes(enc))
        assert dh_r == dh, "the receiver's exchange differs"


def facts(kind, shop, sender, receiver, seq):
    return f"kestro-relay v1|{kind}|{shop}|{sender}|{receiver}|{seq}".encode()


def round_half_away(x):
    """Rounds a Fraction half away from zero, as the till rounds money."""
    whole = int(abs(x) + Fraction(1, 2))
    return whole if x >= 0 else -whole


class Phone:
    def __init__(self, base_url, client_key, ca_file):
        self.profile = None
        self.base, self.key = base_url, client_key
        self.tls = ssl.create_default_context(cafile=ca_file)
        self.sign = Ed25519PrivateKey.generate()
        self.box = X25519PrivateKey.generate()
        self.token = self.id = self.shop = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body, separators=(",", ":")).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("apikey", self.key)
        req.add_header("Content-Type", "application/json")
        if self.token:
            req.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(req, context=self.tls, timeout=30) as answer:
                text = answer.read(8 * 1024 * 1024 + 1)
        except urllib.error.HTTPError as refused:
            raise RuntimeError(f"the relay refused {method} ({refused.code})") from None
        if len(text) > 8 * 1024 * 1024:
            raise RuntimeError("the relay's answer is too large")
        return json.loads(text) if text else None

    def join(self, label, shop, token):
        signed = self.request("POST", "/auth/v1/signup", {})
        self.token, self.id, self.shop = signed["access_token"], signed["user"]["id"], shop
        self.request("POST", "/rest/v1/rpc/register_device", {
            "p_kind": "phone", "p_label": label,
            "p_sign_pub": base64.b64encode(self.sign.public_key().public_bytes(*RAW)).decode(),
            "p_box_pub": base64.b64encode(self.box.public_key().public_bytes(*RAW)).decode()})
        self.request("POST", "/rest/v1/rpc/claim_link", {"p_shop": shop, "p_token": token})
        return {"id": self.id}

    def seal(self, to, kind, seq, content):
        row = self.request("GET", "/rest/v1/devices?select=box_pub&id=eq." + to)
        receiver = base64.b64decode(row[0]["box_pub"], validate=True)
        info = facts(kind, self.shop, self.id, to, seq)
        message = content.encode()
        signature = self.sign.sign(info + message)
        enc, ciphertext = PACKAGES.seal(receiver, info, signature + message, os.urandom(32))
        return base64.b64encode(enc + ciphertext).decode()

    def send(self, to, kind, seq, content):
        body = self.seal(to, kind, seq, content)
        self.request("POST", "/rest/v1/rpc/send_package",
                     {"p_shop": self.shop, "p_to": to, "p_kind": kind, "p_seq": seq, "p_body": body})
        return {}

    def inbox(self, till_sign_pub):
        till = Ed25519PublicKey.from_public_bytes(base64.b64decode(till_sign_pub, validate=True))
        items = []
        for row in self.request("GET", "/rest/v1/packages?select=id,from_device,kind,seq&order=created_at.asc"):
            found = self.request("GET", "/rest/v1/packages?select=body&id=eq." + row["id"])
            raw = base64.b64decode(found[0]["body"], validate=True)
            info = facts(row["kind"], self.shop, row["from_device"], self.id, row["seq"])
            try:
                plain = PACKAGES.open(self.box, raw[:32], info, raw[32:])
                till.verify(plain[:64], info + plain[64:])
                content = plain[64:].decode()
                items.append({"kind": row["kind"], "seq": row["seq"], "content": content})
                if row["kind"] == "profile":
                    self.profile = json.loads(content)
            except Exception:
                items.append({"kind": row["kind"], "seq": row["seq"], "problem": "does not open"})
            self.request("DELETE", "/rest/v1/packages?id=eq." + row["id"])
        return {"items": items}

    def fetch_profile(self, url, digest):
        if not url.startswith("http://"):
            raise RuntimeError("the phone link is plain HTTP on the shop's network")
        with urllib.request.urlopen(url, timeout=10) as answer:
            raw = answer.read(8 * 1024 * 1024 + 1)
        if len(raw) > 8 * 1024 * 1024:
            raise RuntimeError("the profile is too large")
        if hashlib.sha256(raw).hexdigest() != digest:
            raise RuntimeError("the profile does not match the code's digest")
        self.profile = json.loads(raw)
        return {"profile": raw.decode()}

    def profile_link(self, code_text):
        code = json.loads(code_text)
        if code.get("k") != "kestro.profile-link" or code.get("v") != 1:
            raise RuntimeError("this is not a profile link code")
        failures = []
        for url in code["u"]:
            try:
                return self.fetch_profile(url, code["h"])
            except (OSError, RuntimeError) as failure:
                failures.append(f"{url}: {failure}")
        raise RuntimeError("no address of the code served the profile: " + "; ".join(failures))

    def profile_stamp(self):
        if self.profile is None:
            raise RuntimeError("no profile yet")
        kept = {k: v for k, v in self.profile.items() if k != "exportedAt"}
        text = json.dumps(kept, separators=(",", ":"), ensure_ascii=False)
        return {"stamp": hashlib.sha256(text.encode()).hexdigest()}

    def estimate(self, ask):
        if self.profile is None:
            raise RuntimeError("no profile yet: the phone cannot price an estimate")
        business = self.profile["business"]
        products = {p["id"]: p for p in self.profile["products"]}
        lines, total, vat = [], 0, 0
        for wanted in ask["lines"]:
            product = products.get(wanted["productId"]) or {"id": wanted["productId"], "name": wanted.get("name", "?"),
                                                            "selling_price": 100, "vat_code": "standard",
                                                            "hs_code": None}
            quantity = wanted["quantityMilli"]
            price = product["selling_price"]
            amount = round_half_away(Fraction(quantity * price, 1000))
            rate = Fraction(self.profile["standardRateBp"], 10000) \
                if product["vat_code"] == "standard" and business["vat_registered"] else Fraction(0)
            if business["prices_include_vat"]:
                line_total = amount
                line_vat = line_total - round_half_away(Fraction(line_total) / (1 + rate))
            else:
                line_vat = round_half_away(amount * rate)
                line_total = amount + line_vat
            lines.append({"productId": product["id"], "name": product["name"], "hsCode": product.get("hs_code"),
                          "quantityMilli": quantity, "unitPrice": price, "discount": 0,
                          "vatCode": product["vat_code"], "lineTotal": line_total, "vatAmount": line_vat})
            total += line_total
            vat += line_vat
        message = {"kind": "kestro.phone-estimate", "version": 1, "businessId": business["id"],
                   "estimate": {"id": ask["id"], "number": ask["number"], "customer_name": ask.get("customerName", ""),
                                "currency": business["base_currency"], "status": "open", "lines": lines,
                                "subtotal_minor": total - vat, "vat_minor": vat, "total_minor": total,
                                "notes": ask.get("notes"), "valid_until": None, "lead_time": None}}
        if ask.get("customer"):
            message["customer"] = ask["customer"]
        text = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
        if ask.get("send", True):
            self.send(ask["to"], "estimate", ask["seq"], text)
        return {"message": text}

    def receipts(self, till_sign_pub):
        items = self.inbox(till_sign_pub)["items"]
        return {"receipts": [json.loads(i["content"]) for i in items if i["kind"] == "receipt" and "content" in i]}


# What a phone reads off the till's screen: one QR code, the way Kestro Launcher's camera would.
def scan(image):
    done = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", image],
                          capture_output=True, timeout=30)
    found = [line for line in done.stdout.decode("utf-8", "replace").splitlines() if line]
    if done.returncode != 0 or len(found) != 1:
        raise RuntimeError(f"zbarimg read {len(found)} codes off the screenshot")
    return found[0]


def link(phone, code_text, label):
    code = json.loads(code_text)
    if code.get("k") != "kestro.relay-link" or code.get("v") != 1:
        raise RuntimeError("not a relay link code")
    if code["u"].rstrip("/") != phone.base.rstrip("/"):
        raise RuntimeError("the code names another relay: " + code["u"])
    joined = phone.join(label, code["s"], code["c"])
    return {"id": joined["id"], "shop": code["s"], "shop_label": code["n"],
            "till": code["t"]["id"], "till_sign_pub": code["t"]["sp"]}


def main():
    phone = Phone(*sys.argv[1:4])
    for line in sys.stdin:
        ask = json.loads(line)
        try:
            op = ask["op"]
            if op == "check":
                check_vectors()
                answer = {}
            elif op == "join":
                answer = phone.join(ask["label"], ask["shop"], ask["token"])
            elif op == "send":
                answer = phone.send(ask["to"], ask["kind"], ask["seq"], ask["content"])
            elif op == "seal":
                answer = {"body": phone.seal(ask["to"], ask["kind"], ask["seq"], ask["content"])}
            elif op == "inbox":
                answer = phone.inbox(ask["till_sign_pub"])
            elif op == "fetch_profile":
                answer = phone.fetch_profile(ask["url"], ask["digest"])
            elif op == "profile_link":
                answer = phone.profile_link(ask["code"])
            elif op == "profile_stamp":
                answer = phone.profile_stamp()
            elif op == "estimate":
                answer = phone.estimate(ask)
            elif op == "receipts":
                answer = phone.receipts(ask["till_sign_pub"])
            elif op == "scan":
                answer = {"text": scan(ask["image"])}
            elif op == "link":
                answer = link(phone, ask["code"], ask["label"])
            else:
                raise RuntimeError("no such request: " + op)
            answer["ok"] = True
        except Exception as failure:  # the test reads the sentence; the double goes on
            answer = {"ok": False, "error": str(failure) or type(failure).__name__}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
