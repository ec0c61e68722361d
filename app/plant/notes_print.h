// The printed dispatch and return notes on A4, every text escaped: what went out with its
// signature boxes, and what came back against its dispatch note. Pure.
#pragma once

#include <string>
#include <string_view>

#include "app/plant/notes.h"

namespace kestro::plant {

// `photos` is how many photographs are on file with the note.
std::string dispatchNoteHtml(const DispatchView& v, std::string_view businessName, std::int64_t photos);
// `v` is the dispatch note the return was written against; `returnId` one of its returns.
std::string returnNoteHtml(const DispatchView& v, const std::string& returnId, std::string_view businessName,
                           std::int64_t photos);

// "5 Mar 2026" and "09:30" of a "YYYY-MM-DDTHH:MM" text, as the notes show them.
std::string minuteDay(const std::string& at);
std::string minuteTime(const std::string& at);

}  // namespace kestro::plant
