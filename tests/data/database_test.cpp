/*
 * Checks the queued SQLite database: statements, transactions, nested transactions and access from
 * several threads. Jobs issued on one database object run one at a time in the order they were
 * issued, and a transaction holds its place until it ends. Inside a transaction work goes through
 * the handle given to the callback, because a statement on the database itself would wait for the
 * very transaction it belongs to. The threaded tests use promises and the count of queued jobs to
 * fix the order of events instead of relying on timing.
 */
#include "app/data/database.h"
#include "app/data/whole_transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace kestro::data {
namespace {

using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    // mkdtemp needs the six X characters at the end and writes the chosen name over them, so it
    // gets the string's own buffer and the path is taken afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error code form of remove_all reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Spins (yielding, no timer) until the database holds `n` jobs issued and not yet over.
void awaitQueued(const QueuedDatabase& db, std::int64_t n) {
  while (db.queuedJobs() < n) std::this_thread::yield();
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { db = openDb(); }

  // Every call opens the same file, so a second call gives a second connection to the same data.
  // That is why the table is created only if it does not exist.
  std::unique_ptr<QueuedDatabase> openDb(QueuedDatabaseOptions options = {}) {
    auto d = QueuedDatabase::open(dir.file("shop.db"), options);
    d->exec(
        "CREATE TABLE IF NOT EXISTS item (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
        " price_minor INTEGER, weight REAL, photo BLOB);");
    return d;
  }

  // Takes the base handle type, so the same helper can count through the database or from inside a
  // transaction.
  std::int64_t count(DbHandle& h) {
    return h.queryOne("SELECT COUNT(*) AS n FROM item")->integer("n");
  }
  std::vector<std::string> names(DbHandle& h) {
    std::vector<std::string> out;
    // Ids grow with each insert here, so the order by id shows the order in which the rows were
    // written.
    for (const Row& r : h.query("SELECT name FROM item ORDER BY id")) out.push_back(r.text("name"));
    return out;
  }

  // Declared before the database so that it is destroyed after it: the connection closes first,
  // then the folder is removed.
  TempDir dir;
  std::unique_ptr<QueuedDatabase> db;
};

TEST_F(DatabaseTest, OpensWithForeignKeysAndWriteAheadLog) {
  // SQLite sets foreign key checks for each connection rather than in the file, so opening has to
  // ask for them.
  EXPECT_EQ(db->queryOne("PRAGMA foreign_keys")->integer("foreign_keys"), 1);
  EXPECT_EQ(db->queryOne("PRAGMA journal_mode")->text("journal_mode"), "wal");
  EXPECT_EQ(db->path(), dir.file("shop.db"));
}

TEST_F(DatabaseTest, OpenFailsWithSqliteMessage) {
  try {
    QueuedDatabase::open(dir.file("no/such/folder/shop.db"));
    FAIL() << "expected SqlError";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
    EXPECT_EQ(e.primaryCode(), SQLITE_CANTOPEN);
  }
}

TEST_F(DatabaseTest, EveryHandleAnswersTheClockTheDatabaseWasOpenedWith) {
  EXPECT_EQ(&db->clock(), &base::systemClock());  // none given

  base::TestClock clock;
  clock.set("2026-03-05T08:00:00.000Z");
  // Closes the first connection before the file is opened again with other options. A plain
  // assignment would hold both open for a moment.
  db.reset();
  db = openDb({.clock = &clock});
  EXPECT_EQ(&db->clock(), &clock);
  db->transaction([&](DbHandle& tx) {
    EXPECT_EQ(&tx.clock(), &clock);
    // The clock is passed down to the handle of a nested transaction too, so code given any handle
    // gets the same time source as the database.
    tx.transaction([&](DbHandle& savepoint) { EXPECT_EQ(nowIso(savepoint), "2026-03-05T08:00:00.000Z"); });
  });
  db->holdQueue([&](DbHandle& held) { EXPECT_EQ(&held.clock(), &clock); });
  clock.advance(1500);
  EXPECT_EQ(nowIso(*db), "2026-03-05T08:00:01.500Z");  // read when asked, never kept
}

TEST_F(DatabaseTest, BindsInOrderAndReadsRowsByColumnName) {
  RunResult r = db->run("INSERT INTO item (name, price_minor, weight, photo) VALUES (?, ?, ?, ?)",
                        {"tea", std::int64_t{250}, 0.5, std::string("\x00\xff", 2)});
  EXPECT_EQ(r.rowsAffected, 1);
  EXPECT_EQ(r.lastInsertId, 1);
  // Numbered parameters go by number and not by their place in the SQL: the null is ?1 and lands
  // in the price, while salt is ?2 and lands in the name.
  db->run("INSERT INTO item (name, price_minor) VALUES (?2, ?1)", {null(), "salt"});
  db->run("INSERT INTO item (name, photo) VALUES (?1, CAST(?2 AS BLOB))", {"blob", "a\nb"});

  Rows rows = db->query(
      "SELECT name AS label, price_minor, weight, photo FROM item WHERE id <= ?1 ORDER BY id",
      {std::int64_t{3}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"label", "price_minor", "weight", "photo"}));
  EXPECT_EQ(rows[0].text("label"), "tea");
  EXPECT_EQ(rows[0].integer("price_minor"), 250);
  EXPECT_DOUBLE_EQ(rows[0].real("weight"), 0.5);
  EXPECT_EQ(rows[0].text("photo"), std::string("\x00\xff", 2));
  EXPECT_EQ(rows[1].text("label"), "salt");
  EXPECT_TRUE(rows[1].isNull("price_minor"));
  // A plain read turns null into 0, so code that must tell a missing price from a price of zero
  // has to use the optional form.
  EXPECT_EQ(rows[1].integer("price_minor"), 0);
  EXPECT_EQ(rows[1].optInteger("price_minor"), std::nullopt);
  EXPECT_EQ(rows[1].optText("weight"), std::nullopt);
  EXPECT_EQ(rows[2].text("photo"), "a\nb");
  // The query renamed the column to label, and a row knows its columns by the names in the result.
  EXPECT_FALSE(rows[0].has("name"));
  EXPECT_THROW(rows[0].at("name"), std::out_of_range);

  // Reads convert between types: 2.6 as an integer rounds to 3 instead of being cut to 2, and the
  // text 12 becomes the number 12.
  Row mixed = *db->queryOne("SELECT 2.6 AS r, 7 AS i, '12' AS t");
  EXPECT_EQ(mixed.integer("r"), 3);
  EXPECT_DOUBLE_EQ(mixed.real("i"), 7.0);
  EXPECT_EQ(mixed.integer("t"), 12);
  EXPECT_EQ(mixed.text("i"), "7");
  EXPECT_FALSE(db->queryOne("SELECT * FROM item WHERE id = ?", {std::int64_t{99}}).has_value());
}

// Rows handed on as they are stepped: in order, by position, with nulls told apart, on the
// database and on a transaction's handle; a throw ends the read and leaves the statement ready.
TEST_F(DatabaseTest, QueryEachHandsOnEveryRowAsItIsRead) {
  db->run("INSERT INTO item (name, price_minor, photo) VALUES ('tea', 250, CAST('a\nb' AS BLOB))");
  db->run("INSERT INTO item (name) VALUES ('salt')");
  db->run("INSERT INTO item (name, price_minor) VALUES ('sugar', -7)");
  const std::string sql = "SELECT name, price_minor, photo FROM item WHERE id >= ?1 ORDER BY id";
  std::vector<std::string> seen;
  // Price is read in both ways, so the null of salt shows as 0 and none, which a stored zero would
  // not.
  const auto read = [&](const RowCursor& r) {
    seen.push_back(std::string(r.text(0)) + "|" + std::to_string(r.integer(1)) + "|" +
                   (r.optInteger(1) ? "some" : "none") + "|" + std::string(r.optText(2).value_or("(null)")));
  };
  db->queryEach(sql, {std::int64_t{1}}, read);
  EXPECT_EQ(seen, (std::vector<std::string>{"tea|250|some|a\nb", "salt|0|none|(null)", "sugar|-7|some|(null)"}));

  seen.clear();
  db->transaction([&](DbHandle& tx) { tx.queryEach(sql, {std::int64_t{2}}, read); });
  EXPECT_EQ(seen.size(), 2u);

  int calls = 0;
  EXPECT_THROW(db->queryEach(sql, {std::int64_t{1}},
                             [&](const RowCursor&) {
                               // Throws on the second of three rows, so a count of 2 shows that
                               // the third was not handed on.
                               if (++calls == 2) throw std::runtime_error("stop");
                             }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  seen.clear();
  // The same SQL text runs again with another value; a statement left halfway through its rows
  // would not start afresh.
  db->queryEach(sql, {std::int64_t{3}}, read);
  EXPECT_EQ(seen, (std::vector<std::string>{"sugar|-7|some|(null)"}));
  EXPECT_THROW(db->queryEach("SELECT * FROM nowhere", {}, read), SqlError);
}

TEST_F(DatabaseTest, FailedStatementCarriesSqliteMessageAndDoesNotStopTheNext) {
  db->run("INSERT INTO item (name) VALUES (?)", {"tea"});
  try {
    db->run("INSERT INTO item (name) VALUES (?)", {"tea"});
    FAIL() << "expected SqlError";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: item.name");
    // The full code tells a unique violation from other constraints, while the primary code covers
    // the whole family.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
  }
  try {
    db->query("SELECT * FROM nowhere");
    FAIL() << "expected SqlError";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "no such table: nowhere");
  }
  EXPECT_THROW(db->exec("CREATE TABLE x (a); INSERT INTO nowhere VALUES (1);"), SqlError);
  db->run("INSERT INTO item (name) VALUES (?)", {"salt"});
  EXPECT_EQ(names(*db), (std::vector<std::string>{"tea", "salt"}));
  // Several statements with values are refused before anything runs; exec takes them.
  EXPECT_THROW(db->run("INSERT INTO item (name) VALUES ('a'); INSERT INTO item (name) VALUES ('b')"),
               SqlError);
  EXPECT_EQ(count(*db), 2);
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBackWhole) {
  int committed = 0;
  db->setCommittedHook([&] { ++committed; });
  // Whatever the callback returns becomes the result of the transaction, here the id of the second
  // row.
  std::int64_t id = db->transaction([&](DbHandle& tx) {
    tx.run("INSERT INTO item (name) VALUES (?)", {"tea"});
    return tx.run("INSERT INTO item (name) VALUES (?)", {"salt"}).lastInsertId;
  });
  EXPECT_EQ(id, 2);
  EXPECT_EQ(committed, 1);

  // A type of its own shows that the caller's exception comes out unchanged and is not wrapped in
  // a database error.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(db->transaction([&](DbHandle& tx) {
    tx.run("INSERT INTO item (name) VALUES (?)", {"sugar"});
    throw Refused("No.");
  }),
               Refused);
  // A statement's own failure rolls back the statements before it too.
  EXPECT_THROW(db->transaction([&](DbHandle& tx) {
    tx.run("INSERT INTO item (name) VALUES (?)", {"rice"});
    tx.run("INSERT INTO item (name) VALUES (?)", {"tea"});
  }),
               SqlError);
  EXPECT_EQ(names(*db), (std::vector<std::string>{"tea", "salt"}));
  // Still 1 after two failed transactions: the hook follows a commit and not a rollback.
  EXPECT_EQ(committed, 1);
}

TEST_F(DatabaseTest, StatementFromAnotherThreadWaitsAndSeesCommittedData) {
  std::promise<void> release;
  std::future<void> released = release.get_future();
  std::future<void> tx = std::async(std::launch::async, [&] {
    db->transaction([&](DbHandle& h) {
      h.run("INSERT INTO item (name) VALUES (?)", {"tea"});
      // Keeps the transaction open with one row written and one to come. A read that slipped in
      // here would find tea alone.
      released.wait();
      h.run("INSERT INTO item (name) VALUES (?)", {"salt"});
    });
  });
  // Makes sure the transaction is first in line before the reader starts; otherwise the reader
  // could run first and find an empty table.
  awaitQueued(*db, 1);
  std::future<std::vector<std::string>> reader =
      std::async(std::launch::async, [&] { return names(*db); });
  awaitQueued(*db, 2);  // the read is in the line behind the open transaction
  release.set_value();
  tx.get();
  EXPECT_EQ(reader.get(), (std::vector<std::string>{"tea", "salt"}));
}

TEST_F(DatabaseTest, JobsRunInTheOrderIssued) {
  std::promise<void> release;
  std::future<void> released = release.get_future();
  std::future<void> tx = std::async(std::launch::async, [&] {
    db->transaction([&](DbHandle&) { released.wait(); });
  });
  awaitQueued(*db, 1);
  std::vector<std::future<void>> writers;
  for (int i = 0; i < 6; ++i) {
    writers.push_back(std::async(std::launch::async, [&, i] {
      db->run("INSERT INTO item (name) VALUES (?)", {"w" + std::to_string(i)});
    }));
    // Threads may start in any order, so each writer must be in line before the next is made. The
    // open transaction counts as one job, so after writer 0 there are 2, and after writer i there
    // are 2 + i.
    awaitQueued(*db, 2 + i);
  }
  release.set_value();
  tx.get();
  for (auto& w : writers) w.get();
  EXPECT_EQ(names(*db), (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4", "w5"}));
}

TEST_F(DatabaseTest, StatementPastTheWaitLimitFailsAndNeverRuns) {
  db.reset();
  // The short limit makes the write below give up after 50 ms while the transaction is still held
  // open. The message counts in rounded seconds, which is why it says 0.
  db = openDb({.strict = false, .waitLimitMs = 50});
  std::promise<void> release;
  std::future<void> released = release.get_future();
  std::future<void> tx = std::async(std::launch::async, [&] {
    db->transaction([&](DbHandle& h) {
      h.run("INSERT INTO item (name) VALUES (?)", {"tea"});
      released.wait();
    });
  });
  awaitQueued(*db, 1);
  try {
    db->run("INSERT INTO item (name) VALUES (?)", {"late"});
    FAIL() << "expected WaitedForTransaction";
  } catch (const WaitedForTransaction& e) {
    EXPECT_THAT(e.what(), HasSubstr("A statement waited 0 seconds for a transaction to finish"));
  }
  // The refused statement no longer counts; the job left is the open transaction.
  EXPECT_EQ(db->queuedJobs(), 1);
  release.set_value();
  tx.get();
  // The refused statement's turn has passed without it running; the line goes on.
  EXPECT_EQ(db->queuedJobs(), 0);
  db->run("INSERT INTO item (name) VALUES (?)", {"next"});
  EXPECT_EQ(names(*db), (std::vector<std::string>{"tea", "next"}));
}

// A background connection that gives way holds the file in a statement that would run for many
// seconds; the program's own write waits a moment, interrupts it and goes through, and the
// background transaction is undone whole. Two background connections never interrupt each other.
TEST_F(DatabaseTest, ABackgroundWriteGivesWayToTheProgramsOwn) {
  // These are connections of their own to the same file, so SQLite's file lock stands between them
  // and not the queue inside one database object.
  auto background = openDb({.givesWay = true});
  auto otherBackground = openDb({.givesWay = true});
  std::atomic<bool> holding = false;
  auto held = std::async(std::launch::async, [&] {
    try {
      background->transaction([&](DbHandle& tx) {
        tx.run("INSERT INTO item (name) VALUES ('half-built')");
        // Set after the insert, when the transaction already holds the write lock. Set any
        // earlier, the other connections could write before there was anything to wait for.
        holding = true;
        // Some thirty seconds, far longer than any wait for the file: without giving way the write
        // below would fail.
        tx.queryOne(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000000) "
            "SELECT COUNT(*) AS n FROM c");
      });
      return std::string("finished");
    } catch (const SqlError& e) {
      return std::string(e.primaryCode() == SQLITE_INTERRUPT ? "interrupted" : e.what());
    }
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Leaves time for the long query to start, so that the interrupt meets a running statement.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Another background connection waits its whole wait and gives up, interrupting nothing.
  try {
    otherBackground->transaction([](DbHandle& tx) { tx.run("INSERT INTO item (name) VALUES ('other')"); });
    ADD_FAILURE() << "the other background write went through while the file was held";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_BUSY);
  }
  // The result is not ready, so the first background job is still running and the other one did
  // not interrupt it.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  db->transaction([](DbHandle& tx) { tx.run("INSERT INTO item (name) VALUES ('sale')"); });
  EXPECT_EQ(held.get(), "interrupted");
  // The row half-built was inserted before the interrupt and is gone, so the rollback covered the
  // whole background transaction.
  EXPECT_EQ(names(*db), std::vector<std::string>{"sale"});

  // The connection that gave way is whole and writes again.
  background->transaction([](DbHandle& tx) { tx.run("INSERT INTO item (name) VALUES ('next slice')"); });
  EXPECT_EQ(names(*db), (std::vector<std::string>{"sale", "next slice"}));
}

TEST(DatabaseErrors, SentencesAreExact) {
  EXPECT_STREQ(WaitedForTransaction(WAIT_LIMIT_MS).what(),
               "A statement waited 60 seconds for a transaction to finish and was refused. If it "
               "came from inside that transaction, it was issued on the database instead of on "
               "the transaction's handle, and the two were waiting for each other.");
  // Milliseconds are rounded to the nearest second, with a half going up: 1500 gives 2 and 1499
  // gives 1.
  EXPECT_THAT(WaitedForTransaction(1500).what(), HasSubstr("waited 2 seconds"));
  EXPECT_THAT(WaitedForTransaction(1499).what(), HasSubstr("waited 1 seconds"));
  EXPECT_STREQ(StatementOutsideTransaction().what(),
               "A statement was issued on the database while a transaction was open, instead of "
               "on the handle that transaction was given. Inside a transaction, every statement "
               "goes through its handle.");
  EXPECT_STREQ(TransactionFinished().what(),
               "That transaction has already finished, so the statement was not run. A "
               "transaction's handle must not be kept and used after the transaction it was "
               "given for.");
}

// Waiting would be hopeless here: the statement would stand in line behind a transaction that
// cannot end until the statement returns. It is refused at once, and the error, not caught in the
// callback, rolls back tea as well. The refused statements leave no job in the line.
TEST_F(DatabaseTest, OuterDatabaseUsedInsideOwnTransactionFailsAtOnce) {
  EXPECT_THROW(db->transaction([&](DbHandle& h) {
    h.run("INSERT INTO item (name) VALUES (?)", {"tea"});
    db->run("INSERT INTO item (name) VALUES (?)", {"salt"});
  }),
               StatementOutsideTransaction);
  EXPECT_THROW(db->transaction([&](DbHandle&) { db->transaction([](DbHandle&) {}); }),
               StatementOutsideTransaction);
  EXPECT_EQ(count(*db), 0);
  EXPECT_EQ(db->queuedJobs(), 0);
}

TEST_F(DatabaseTest, StrictDatabaseRefusesOtherThreadsAtOnce) {
  db.reset();
  db = openDb({.strict = true, .waitLimitMs = WAIT_LIMIT_MS});
  db->transaction([&](DbHandle& h) {
    h.run("INSERT INTO item (name) VALUES (?)", {"tea"});
    auto other = std::async(std::launch::async, [&] { return count(*db); });
    // The transaction waits here for the other thread. Without strict mode that thread would queue
    // behind the transaction and both would stand still until the wait limit.
    EXPECT_THROW(other.get(), StatementOutsideTransaction);
  });
  EXPECT_EQ(count(*db), 1);  // outside a transaction a strict database answers as usual
}

TEST_F(DatabaseTest, NestedTransactionsAreSavepointsNamedByTheirDepth) {
  // "ROLLBACK TO <name>" at the start of a savepoint changes nothing and fails when no
  // savepoint of that name is open, so it shows the names in use.
  db->transaction([&](DbHandle& h) {
    h.run("INSERT INTO item (name) VALUES (?)", {"outer"});
    h.transaction([&](DbHandle& n) {
      n.exec("ROLLBACK TO nested_1");
      EXPECT_THROW(n.exec("ROLLBACK TO nested_2"), SqlError);
      n.run("INSERT INTO item (name) VALUES (?)", {"first"});
    });
    try {
      h.transaction([&](DbHandle& n) {
        // The name of the one before, which was released: this one's own start.
        n.exec("ROLLBACK TO nested_1");
        n.run("INSERT INTO item (name) VALUES (?)", {"second"});
        // This level is released before the one around it fails. Its row, deep, is undone all the
        // same, because a released savepoint becomes part of the one that encloses it.
        n.transaction([&](DbHandle& deep) {
          deep.exec("ROLLBACK TO nested_2");
          deep.run("INSERT INTO item (name) VALUES (?)", {"deep"});
        });
        EXPECT_THROW(n.exec("ROLLBACK TO nested_2"), SqlError);  // released
        n.run("INSERT INTO item (name) VALUES (?)", {"outer"});  // fails: names are unique
      });
      FAIL() << "expected the second nested transaction to fail";
    } catch (const SqlError& e) {
      EXPECT_STREQ(e.what(), "UNIQUE constraint failed: item.name");
    }
    // After a rollback the depth is where it was, and the next one undoes only its own work.
    try {
      h.transaction([&](DbHandle& n) {
        n.exec("ROLLBACK TO nested_1");
        EXPECT_THROW(n.exec("ROLLBACK TO nested_2"), SqlError);
        n.run("INSERT INTO item (name) VALUES (?)", {"third"});
        throw std::runtime_error("undone");
      });
    } catch (const std::runtime_error&) {
    }
    // Runs after two rolled-back siblings, and its row is kept along with outer and first, so
    // those failures did not harm the outer transaction.
    h.transaction([&](DbHandle& n) { n.run("INSERT INTO item (name) VALUES (?)", {"fourth"}); });
  });
  EXPECT_EQ(names(*db), (std::vector<std::string>{"outer", "first", "fourth"}));
}

// A whole transaction's nested ones open no savepoint; one that throws fails the whole even when
// the error is caught inside, and inside an ordinary transaction a whole one is a savepoint its
// caller may undo alone.
TEST_F(DatabaseTest, AWholeTransactionsNestedOnesJoinItAndAFailureAmongThemFailsItWhole) {
  wholeTransaction(*db, [&](DbHandle& h) {
    h.transaction([&](DbHandle& n) {
      EXPECT_THROW(n.exec("ROLLBACK TO nested_1"), SqlError);  // no savepoint is open
      n.run("INSERT INTO item (name) VALUES (?)", {"a"});
      n.transaction([&](DbHandle& deep) { deep.run("INSERT INTO item (name) VALUES (?)", {"b"}); });
    });
  });
  EXPECT_EQ(names(*db), (std::vector<std::string>{"a", "b"}));

  try {
    wholeTransaction(*db, [&](DbHandle& h) {
      h.run("INSERT INTO item (name) VALUES (?)", {"c"});
      try {
        h.transaction([&](DbHandle& n) {
          n.run("INSERT INTO item (name) VALUES (?)", {"d"});
          // The name a is already taken by the first whole transaction, so this insert fails.
          n.run("INSERT INTO item (name) VALUES (?)", {"a"});
        });
      } catch (const SqlError&) {
        // carried on, as code must not inside a whole transaction
      }
      // Catching the error does not save the work: c and e were written outside the failed part,
      // yet neither is in the table afterwards.
      h.run("INSERT INTO item (name) VALUES (?)", {"e"});
    });
    FAIL() << "expected the whole transaction to fail";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "Part of this work failed, so none of it was kept.");
  }
  EXPECT_EQ(names(*db), (std::vector<std::string>{"a", "b"}));

  db->transaction([&](DbHandle& h) {
    h.run("INSERT INTO item (name) VALUES (?)", {"f"});
    // The caller catches this failure outside the whole transaction, so g is undone while f,
    // written before it, stays.
    EXPECT_THROW(wholeTransaction(h,
                                  [&](DbHandle& w) {
                                    w.run("INSERT INTO item (name) VALUES (?)", {"g"});
                                    w.transaction([&](DbHandle& n) { n.run("INSERT INTO item (name) VALUES (?)", {"a"}); });
                                  }),
                 SqlError);
    // Nested transactions are savepoints again.
    h.transaction([&](DbHandle& n) {
      n.exec("ROLLBACK TO nested_1");
      n.run("INSERT INTO item (name) VALUES (?)", {"h"});
    });
  });
  EXPECT_EQ(names(*db), (std::vector<std::string>{"a", "b", "f", "h"}));
}

TEST_F(DatabaseTest, FailureInNestedTransactionNotCaughtRollsBackEverything) {
  EXPECT_THROW(db->transaction([&](DbHandle& h) {
    h.run("INSERT INTO item (name) VALUES (?)", {"outer"});
    // Nothing catches the error between the nested level and the outer one, so the savepoint is
    // undone first and then the transaction, outer row included.
    h.transaction([&](DbHandle& n) { n.run("INSERT INTO nowhere VALUES (1)"); });
  }),
               SqlError);
  EXPECT_EQ(count(*db), 0);
}

// A handle is good for one transaction. Once that has ended, running, querying, executing and
// nesting are each refused, since they would otherwise take effect outside any transaction the
// caller meant.
TEST_F(DatabaseTest, KeptHandleRefusesAfterItsTransaction) {
  DbHandle* kept = nullptr;
  db->transaction([&](DbHandle& h) { kept = &h; });
  EXPECT_THROW(kept->run("INSERT INTO item (name) VALUES (?)", {"tea"}), TransactionFinished);
  EXPECT_THROW(kept->query("SELECT 1"), TransactionFinished);
  EXPECT_THROW(kept->exec("DELETE FROM item"), TransactionFinished);
  EXPECT_THROW(kept->transaction([](DbHandle&) {}), TransactionFinished);
  // Also while a later transaction runs, the kept handle is not that transaction's.
  db->transaction([&](DbHandle& h) {
    h.run("INSERT INTO item (name) VALUES (?)", {"salt"});
    EXPECT_THROW(kept->run("INSERT INTO item (name) VALUES (?)", {"tea"}), TransactionFinished);
  });
  EXPECT_EQ(names(*db), (std::vector<std::string>{"salt"}));
}

TEST_F(DatabaseTest, FailedCommitRollsBackAndSkipsTheHook) {
  db->exec(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER"
      " REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  int committed = 0;
  db->setCommittedHook([&] { ++committed; });
  try {
    db->transaction([&](DbHandle& h) {
      h.run("INSERT INTO item (name) VALUES (?)", {"tea"});
      h.run("INSERT INTO child (parent_id) VALUES (?)", {std::int64_t{42}});
    });
    FAIL() << "expected the COMMIT to fail";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(committed, 0);
  // SQLite leaves the transaction open after such a failed COMMIT, so it has to be rolled back
  // explicitly. The later transaction would otherwise fail at its own BEGIN.
  EXPECT_EQ(count(*db), 0);
  EXPECT_EQ(db->queryOne("SELECT COUNT(*) AS n FROM child")->integer("n"), 0);
  db->transaction([&](DbHandle& h) { h.run("INSERT INTO item (name) VALUES (?)", {"salt"}); });
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(count(*db), 1);
}

TEST_F(DatabaseTest, FailingBeginIsRethrownWithoutRollback) {
  // Opened by plain SQL, so the database object's own BEGIN meets a transaction it did not start.
  // Answering that failure with a rollback would throw away the row tea, which belongs to the
  // other transaction.
  db->exec("BEGIN");
  db->run("INSERT INTO item (name) VALUES (?)", {"tea"});
  bool ran = false;
  try {
    db->transaction([&](DbHandle&) { ran = true; });
    FAIL() << "expected BEGIN to fail";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "cannot start a transaction within a transaction");
  }
  EXPECT_FALSE(ran);
  db->exec("COMMIT");  // the hand-opened transaction was left alone
  EXPECT_EQ(count(*db), 1);
}

TEST_F(DatabaseTest, CommittedHookMayUseTheDatabase) {
  std::int64_t seen = -1;
  // The hook reads through the database itself, which is refused while a transaction is open. It
  // therefore has to run once the transaction is over, and the count of 1 shows that the new row
  // is already there.
  db->setCommittedHook([&] { seen = count(*db); });
  db->transaction([&](DbHandle& h) { h.run("INSERT INTO item (name) VALUES (?)", {"tea"}); });
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace kestro::data
