// Record ids: a version-7 UUID in text form, made on the device that creates the record.
#pragma once

#include <string>
#include <string_view>

namespace kestro::data {

// 36 characters: 32 lower-case hex digits in groups 8-4-4-4-12 joined by hyphens. The first
// 48 bits are the milliseconds of the system clock, the rest (but for the version and variant
// bits) from the operating system's secure random source: ids made later sort later, so new
// rows go to the end of every index keyed by id instead of anywhere in it. Throws
// std::runtime_error in the unlikely case that the random source fails.
std::string newId();

// Eight characters that stand for a record on paper and on screen where it has no number of its
// own. An id made here starts with the clock, so its first eight characters are shared by every
// record of the same minute: its last eight (random) are used instead. Ids made before, fully
// random, keep the first eight they were always shown with.
std::string shortReference(std::string_view id);

}  // namespace kestro::data
