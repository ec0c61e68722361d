// What the person at the counter reads when an operation fails: the program's own sentence as it
// stands, and in place of anything else (SQLite's text, the JSON reader's, a library's or a fault
// of the program) one plain sentence naming the operation, so that no internal text reaches a
// page or a desk.
//
// The program's sentences are told apart by what threw them, not by a type of their own: every
// refusal and failure of an action already throws its sentence as a std::runtime_error (or one
// of its kinds) or a std::invalid_argument, and those stay as they are. Internal are the errors
// of the database (data::SqlError and the data layer's guards), of the JSON reader, of the
// operating system (std::system_error, the file system's errors), the standard library's
// std::logic_error family but std::invalid_argument (a bad index, a catalogue fault), every
// std::exception that is not a std::runtime_error (std::bad_alloc, std::bad_optional_access…),
// and any text that does not begin as a sentence does (empty, or a lowercase or bracketed start,
// as "stoi" or "[json.exception…]" do). It lives with the kernel so that the bridge, the audit
// trail and every module's actions classify alike. Pure functions but caughtFailure, which logs;
// thread-safe.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::state {

// Whether `error`'s message is one of the program's sentences, shown to the user as it stands.
bool isUserSentence(const std::exception& error);

// The sentence for a database that could not be written because of its disk: full, read-only or
// failing (SQLITE_FULL, SQLITE_READONLY, SQLITE_IOERR and their extended codes); none otherwise.
std::optional<std::string> diskSentence(const std::exception& error);

// What the operation of a catalogue name does, as a verb phrase that completes "Kestro POS could
// not …": "save the product" for saveProduct, "show the sales report" for salesReport; a service
// method ("bankRec.addMatches") by its method, a till call ("till.setQty") by its call, a view
// query as "show this screen".
std::string operationPhrase(std::string_view name);

// The sentence a page or a desk is given for `error` from the operation `name`: the error's own
// sentence when it is one, the disk's when the disk is the cause, else "Kestro POS could not
// <operationPhrase>. Nothing was changed."
std::string failureSentence(std::string_view name, const std::exception& error);

// failureSentence's sentence, for an action that catches its own failures and answers
// {ok: false, error}: an internal error's text is written to stderr under the operation's name,
// so that the detail is kept for whoever looks after the machine and never shown.
std::string caughtFailure(std::string_view name, const std::exception& error);

}  // namespace kestro::state
