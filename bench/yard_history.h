// Five years of a plant yard's movements, shared by the benchmarks that read a yard: 500 items
// (the first 100 counted, the rest machines), 30,000 dispatch notes of three lines each, all but
// the last 200 back. The items themselves are each benchmark's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/data/database.h"
#include "bench/bare_sqlite.h"

namespace kestro::bench {

inline constexpr int kYardItems = 500;
inline constexpr int kYardCounted = 100;
inline constexpr int kYardNotes = 30000;
inline constexpr int kYardLinesPerNote = 3;
inline constexpr int kYardStillOut = 200;

// Day n of the five years from 2021, as months of 30 days with the 29th and 30th left out.
inline std::string yardDay(int n) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", (2021 + n / 360) % 10000, (1 + (n % 360) / 30) % 100,
                (1 + n % 28) % 100);
  return out;
}

// The notes, their lines and the returns of those back, item i being benchId(i, 'e'). A note
// that is back is written "closed" when `closeReturned`, else every note stays "open".
inline void writeYardMovements(data::DbHandle& tx, bool closeReturned) {
  for (int n = 0; n < kYardNotes; ++n) {
    const std::string id = benchId(n, 'd');
    const int d = n * 1800 / kYardNotes;
    const bool back = n < kYardNotes - kYardStillOut;
    tx.run("INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on, status) "
           "VALUES (?1, 'biz', ?2, 'other', 'Km 14', ?3, ?4, ?5)",
           {id, "DN-" + std::to_string(100000 + n), yardDay(d) + "T08:00", yardDay(d + 7),
            std::string(back && closeReturned ? "closed" : "open")});
    const std::string rn = benchId(n, 'r');
    if (back) {
      tx.run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?2, ?3, ?4)",
             {rn, "RN-" + std::to_string(100000 + n), id, yardDay(d + 6) + "T16:00"});
    }
    for (int l = 0; l < kYardLinesPerNote; ++l) {
      const int item = (n * kYardLinesPerNote + l) % kYardItems;
      const std::int64_t qty = item < kYardCounted ? 20 : 1;
      const std::string lineId = benchId(n * kYardLinesPerNote + l, 'l');
      tx.run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
             {lineId, id, benchId(item, 'e'), l + 1, qty});
      if (back) {
        tx.run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
               {benchId(n * kYardLinesPerNote + l, 'x'), rn, lineId, benchId(item, 'e'), qty});
      }
    }
  }
}

}  // namespace kestro::bench
