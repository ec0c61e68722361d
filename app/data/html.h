// Text placed into HTML documents (printed invoices, statements, reports).
#pragma once

#include <string>
#include <string_view>

namespace kestro::data {

// & < > and the double quote as &amp; &lt; &gt; &quot;, so that text can stand in element
// content and in double-quoted attributes.
std::string escapeHtml(std::string_view text);

}  // namespace kestro::data
