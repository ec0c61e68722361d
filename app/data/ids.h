// Record ids: a version-4 UUID in text form, made on the device that creates the record.
#pragma once

#include <string>

namespace kestro::data {

// 36 characters: 32 lower-case hex digits in groups 8-4-4-4-12 joined by hyphens, from 16
// bytes of the operating system's secure random source. Throws std::runtime_error in the
// unlikely case that source fails.
std::string newId();

}  // namespace kestro::data
