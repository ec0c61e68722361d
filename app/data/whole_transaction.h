// A transaction for work that stands or falls whole, such as a sale: the transactions opened
// inside it join it instead of each taking a savepoint of its own. SQLite copies every page a
// savepoint's work changes (into its sub-journal, a file once it passes 64 KiB), which costs a
// write-heavy transaction much of its time. A joined transaction that throws cannot be rolled
// back alone, so the whole one then fails, even when code inside caught the error and carried on.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>

#include "app/data/database.h"

namespace kestro::data {

void runWholeTransaction(DbHandle& db, const std::function<void(DbHandle&)>& fn);

// As db.transaction(fn), with the transactions fn opens joining it.
template <class F>
auto wholeTransaction(DbHandle& db, F&& fn) -> std::invoke_result_t<F, DbHandle&> {
  using R = std::invoke_result_t<F, DbHandle&>;
  if constexpr (std::is_void_v<R>) {
    runWholeTransaction(db, [&](DbHandle& h) { fn(h); });
  } else {
    std::optional<R> result;
    runWholeTransaction(db, [&](DbHandle& h) { result.emplace(fn(h)); });
    return std::move(*result);
  }
}

}  // namespace kestro::data
