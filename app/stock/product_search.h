// Finding products by what is typed in the Products & Pricing search (and any other list that
// filters the catalogue the same way): a product matches when its name, SKU or category holds
// the text, ignoring the case of ASCII letters. `searchProducts` answers from a copy of the
// business's catalogue kept in memory (product_search_copy.h), which takes in the products
// written since it was made (named by the speed feed `speed_product_touch`) rather than being
// made again. A whole copy is read on a connection of its own (see `prepareProductSearch`);
// while it is read, a keystroke is answered from the part read so far when that fills the
// screen, else through the trigram index `speed_product_text` when the text is rare, else by
// waiting for more of the copy; SQL's walk in name order answers when none of these can.
// `scanProducts` is the plain reading of every product, which the benchmark and the tests
// compare with. Both answer product ids by name (then id), at most `limit`. Thread-safe as the
// handle is (the copy sits behind a lock).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::stock {

// Whether the product matches the text (trimmed; empty matches every product).
bool productMatches(const data::Product& product, std::string_view text);

std::vector<std::string> searchProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                        std::size_t limit);
// Starts reading the business's copy in memory, on a connection of its own and a thread that
// ends once the copy is in place, so that the first search does not wait for a whole read of
// the catalogue. Does nothing when the copy is current or already being read, and nothing for
// a transaction's handle or a database in memory (those copies are read in place when first
// searched). The store calls it when it opens.
void prepareProductSearch(data::DbHandle& db, const std::string& businessId);
// Waits until no copy is being read.
void awaitProductSearch();

// SQL's walk of the business's products in name order over the covering index
// `speed_product_business_name`, which stops at the limit: what `searchProducts` answers with for
// no text, and when neither the copy nor the trigram index can.
std::vector<std::string> walkProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                      std::size_t limit);

std::vector<std::string> scanProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                      std::size_t limit);

}  // namespace kestro::stock
