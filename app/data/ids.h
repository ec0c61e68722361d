// Record ids: a time-ordered (version 7) UUID in text form, made on the device that creates the
// record.
#pragma once

#include <string>

namespace kestro::data {

// 36 characters: 32 lower-case hex digits in groups 8-4-4-4-12 joined by hyphens. The first 48
// bits are the current time in milliseconds by currentClock(), so ids made later sort later;
// the rest, bar the version and variant, come from the operating system's secure random
// source. Throws std::runtime_error in the unlikely case that source fails.
std::string newId();

}  // namespace kestro::data
