// store/sessions (on SQLite here; the PostgreSQL side is exercised end to end by
// store_e2e.py): sessions written at checkpoints and read back whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "exec/errors.hpp"
#include "model/results_file.hpp"
#include "store/database.hpp"
#include "store/open.hpp"
#include "store/schema.hpp"
#include "store/sessions.hpp"
#include "store_fixtures.hpp"

namespace bench32 {
namespace {

using namespace bench32::test;

TEST(Sessions, ExportGivesBackWhatWasImported) {
  auto db = store::openStore(scratchDatabase("roundtrip").string());
  store::SessionWriter writer(*db);
  const json doc = richDocument();
  writer.checkpoint(doc);
  const json back = store::loadSessionJson(*db, writer.id());
  EXPECT_EQ(back, doc) << back.dump(1);
  // The numbers are the same numbers, not merely equal after rounding.
  EXPECT_EQ(back["results"][0]["samples"]["wall_s"][0].get<double>(), 0.1234567890123456789);
  // A code layout's runs have their layout and padding in columns, for queries.
  const auto layouts = db->query("SELECT layout, padding, extra FROM samples WHERE layout IS NOT "
                                 "NULL ORDER BY position");
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_EQ(layouts[0], (store::Row{"3", "4096", R"({"note":"a"})"}));
  EXPECT_EQ(store::findSession(*db, doc), writer.id());
  json other = doc;
  other["results"][0]["samples"]["wall_s"][1] = 2e-7;
  EXPECT_EQ(store::findSession(*db, other), std::nullopt);
}

TEST(Sessions, TheTargetHasAColumnOfItsOwnAndComesBack) {
  auto db = store::openStore(scratchDatabase("target").string());
  store::SessionWriter writer(*db);
  json doc = richDocument();
  doc["target"] = {{"machine", "i686"}, {"cpu", "Atom"}, {"remote", "me@box:bench"}};
  writer.checkpoint(doc);
  EXPECT_EQ(store::loadSessionJson(*db, writer.id()), doc);
  const auto rows = db->query("SELECT target FROM sessions WHERE id = ?", {writer.id()});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::parse(*rows[0][0]), doc["target"]);
}

TEST(Sessions, CheckpointsWriteOnlyWhatIsNewAndTheSessionStaysReadable) {
  auto db = store::openStore(scratchDatabase("checkpoints").string());
  Results r = richResults();
  store::SessionWriter writer(*db);
  UnitResult& unit = r.units[0];
  const auto all = unit.samples;
  for (std::size_t taken = 0; taken <= all.size(); ++taken) {
    unit.samples.assign(all.begin(), all.begin() + std::ptrdiff_t(taken));
    r.complete = taken == all.size();
    writer.checkpoint(toJson(r));
    const Results back = store::loadSession(*db, writer.id());
    EXPECT_EQ(toJson(back), toJson(r)) << "after " << taken << " samples";
  }
  // Section sizes have no column: they come back from the unit's extra JSON.
  const Results back = store::loadSession(*db, writer.id());
  ASSERT_TRUE(back.units[0].sections);
  EXPECT_EQ(back.units[0].sections->at(".bss"), 8656u);
  EXPECT_FALSE(back.units[1].sections);
  const auto sessions = store::listSessions(*db);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].complete);
  EXPECT_EQ(sessions[0].revision, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(sessions[0].machine, "a \"quoted\" CPU, 2 cores, x86_64");
}

TEST(Sessions, CopiesKeepTheirIntervalsAndRatesInColumns) {
  auto db = store::openStore(scratchDatabase("copies").string());
  Results r = richResults();
  UnitResult& u = r.units[0];
  u.copies = 2;
  u.rate = {12.5, 0.1234567890123456789};
  for (std::size_t i = 0; i < u.samples.size(); ++i) {
    u.samples[i].copy = int(i % 2);
    u.samples[i].start = 0.5 * double(i / 2) + 0.001 * double(i % 2);
    u.samples[i].end = u.samples[i].start + u.samples[i].wall;
  }
  store::SessionWriter writer(*db);
  writer.checkpoint(toJson(r));
  EXPECT_EQ(toJson(store::loadSession(*db, writer.id())), toJson(r));
  const auto runs = db->query("SELECT copy_index, start_s FROM samples WHERE timed = 1 AND "
                              "copy_index IS NOT NULL ORDER BY position");
  ASSERT_EQ(runs.size(), u.samples.size());
  EXPECT_EQ(runs[1][0], "1");
  EXPECT_EQ(store::asDouble(runs[1][1]), 0.001);
  const auto units = db->query("SELECT copies, rate_per_s FROM units ORDER BY position");
  EXPECT_EQ(units[0], (store::Row{"2", "[12.5,0.12345678901234568]"}));
  EXPECT_EQ(units[1], (store::Row{std::nullopt, std::nullopt}));
}

// A database that fails the first statement containing `failing`, as a full disk or a
// lost connection would, and passes everything else to the real one.
class FailingOnce final : public store::Database {
public:
  FailingOnce(store::Database& db, std::string failing) : db_(db), failing_(std::move(failing)) {}
  std::string kind() const override { return db_.kind(); }
  std::string name() const override { return db_.name(); }
  std::vector<store::Row> query(const std::string& sql,
                                const std::vector<store::Value>& params) override {
    if (!failed_ && sql.find(failing_) != std::string::npos) {
      failed_ = true;
      throw std::runtime_error("disk full");
    }
    return db_.query(sql, params);
  }
  void begin() override { db_.begin(); }
  void commit() override { db_.commit(); }
  void rollback() override { db_.rollback(); }
  void lockSchema() override { db_.lockSchema(); }
  std::string serialKey() const override { return db_.serialKey(); }

private:
  store::Database& db_;
  std::string failing_;
  bool failed_ = false;
};

TEST(Sessions, AFailedCheckpointIsWrittenWholeByTheNext) {
  const json doc = richDocument();
  for (const char* failing : {"INSERT INTO sessions", "INSERT INTO configurations",
                              "INSERT INTO units", "INSERT INTO samples"}) {
    auto db = store::openStore(scratchDatabase("failed-checkpoint").string());
    FailingOnce flaky(*db, failing);
    store::SessionWriter writer(flaky);
    EXPECT_THROW(writer.checkpoint(doc), std::runtime_error) << failing;
    writer.checkpoint(doc);
    EXPECT_EQ(store::listSessions(*db).size(), 1u) << failing;
    EXPECT_EQ(store::loadSessionJson(*db, writer.id()), doc) << failing;
  }
}

TEST(Sessions, ConcurrentWritersLoseNothing) {
  const auto path = scratchDatabase("concurrent").string();
  store::openStore(path); // created once; the writers below race on everything else
  constexpr int writers = 4, checkpoints = 5;
  std::vector<std::thread> threads;
  std::vector<std::int64_t> ids(writers);
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      auto db = store::openStore(path);
      Results r = richResults();
      r.units.resize(1);
      r.units[0].samples.clear();
      store::SessionWriter writer(*db);
      for (int c = 0; c < checkpoints; ++c) {
        r.units[0].samples.push_back(timedRun(0.1 * (w + 1), 0.1, double(c)));
        writer.checkpoint(toJson(r));
      }
      ids[std::size_t(w)] = writer.id();
    });
  for (auto& t : threads) t.join();
  auto db = store::openStore(path);
  EXPECT_EQ(store::listSessions(*db).size(), std::size_t(writers));
  for (int w = 0; w < writers; ++w) {
    const Results r = store::loadSession(*db, ids[std::size_t(w)]);
    ASSERT_EQ(r.units[0].samples.size(), std::size_t(checkpoints));
    EXPECT_EQ(r.units[0].samples[4].wall, 0.1 * (w + 1));
  }
}

TEST(Sessions, ANewerSchemaIsRefusedWithOneLine) {
  const auto path = scratchDatabase("newer").string();
  {
    auto db = store::openStore(path);
    EXPECT_EQ(store::schemaVersion(*db), store::currentSchemaVersion());
    db->query("INSERT INTO schema_version (version) VALUES (?)",
              {std::int64_t(store::currentSchemaVersion() + 1)});
  }
  try {
    store::openStore(path);
    FAIL() << "a newer schema was opened";
  } catch (const BadInput& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("newer than this harness"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

TEST(Sessions, BadTargetsAndMissingSessionsAreBadInput) {
  EXPECT_THROW(store::openDatabase(""), BadInput);
  EXPECT_THROW(store::openDatabase("mysql://host/db"), BadInput);
  EXPECT_THROW(store::openDatabase("/nonexistent-dir/x.db"), std::runtime_error);
  auto db = store::openStore(scratchDatabase("missing").string());
  EXPECT_THROW(store::loadSessionJson(*db, 42), BadInput);
  EXPECT_THROW(store::selectSessions(*db, ""), BadInput); // empty
  const auto typo = scratchDatabase("typo");
  EXPECT_THROW(store::openStore(typo.string(), store::Access::read), BadInput);
  EXPECT_FALSE(fs::exists(typo));
}

TEST(Sessions, SessionsAreSelectedByKindOfMachineOrHost) {
  auto db = store::openStore(scratchDatabase("machines").string());
  json doc = richDocument();
  store::SessionWriter(*db).checkpoint(doc);
  doc["environment"]["cpu"] = "ARM Neoverse";
  doc["environment"]["host"] = "arm1";
  store::SessionWriter(*db).checkpoint(doc);
  struct Case {
    const char* glob;
    std::size_t sessions;
  };
  for (const Case c : {Case{"", 2}, {"*Neoverse*", 1}, {"h1", 1}, {"*x86_64", 2}, {"arm?", 1}})
    EXPECT_EQ(store::selectSessions(*db, c.glob).size(), c.sessions) << c.glob;
  EXPECT_THROW(store::selectSessions(*db, "*POWER*"), BadInput);
}

TEST(Sessions, PasswordsAreNotRecorded) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"postgresql://bench:s3cret@db.example:5432/b32",
       "postgresql://bench:***@db.example:5432/b32"},
      {"postgres://bench@db/b32", "postgres://bench@db/b32"},
      {"postgresql:///b32?user=u&password=s3cret&sslmode=require",
       "postgresql:///b32?user=u&password=***&sslmode=require"},
      {"--db=postgresql://u:p@h/d", "--db=postgresql://u:***@h/d"},
      {"postgresql://h/d?a=b@c", "postgresql://h/d?a=b@c"},
      {"results/a.db", "results/a.db"},
  };
  for (const auto& [given, recorded] : cases) EXPECT_EQ(store::withoutPassword(given), recorded);
}

} // namespace
} // namespace bench32
