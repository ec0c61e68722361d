// The nonce that lets a print's paper carry its own style. The pages are served under a policy
// that admits styles from the program's files only, and the print frame inherits that policy,
// so the <style> of an A4 paper would be refused. One nonce is drawn per run: every page's
// policy admits a <style> that carries it (config::content_security_policy), and the page's
// print helper asks for it (`print_style_nonce`) and stamps it on the paper's own <style>
// elements only. Scripts are admitted by nothing here.
#pragma once

#include <string>

namespace kestro::host {

// 16 random bytes as base64, the same for the whole run; safe to call from any thread.
const std::string& print_style_nonce();

}  // namespace kestro::host
