// The results database (on SQLite here; the PostgreSQL side is exercised end to end by
// store_e2e.py), shard slicing, revision ordering and the history's change flags.
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/fleet.hpp"
#include "analysis/history.hpp"
#include "cli/store_commands.hpp"
#include "exec/errors.hpp"
#include "exec/git.hpp"
#include "model/results_file.hpp"
#include "output/gbench.hpp"
#include "output/history_table.hpp"
#include "store/open.hpp"
#include "store/schema.hpp"
#include "store/sessions.hpp"

namespace bench32 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path scratchDatabase(const std::string& name) {
  const fs::path path =
      fs::path(testing::TempDir()) / (name + "-" + std::to_string(getpid()) + ".db");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  return path;
}

// A results document with everything a reader must give back: fields the harness
// knows, per-run fields of layout-randomised runs, and fields it does not know.
json richDocument() {
  return json::parse(R"({
    "schema": "bench32-results", "version": 1, "created": "2026-01-01T00:00:00Z",
    "command": ["bench32-harness", "run", "--db", "x.db"], "complete": false,
    "stop_reason": "interrupted",
    "environment": {"cpu": "a \"quoted\" CPU", "cores": "2", "kernel": "Linux 6.1 x86_64",
                    "host": "h1", "git_revision": "0123456789abcdef0123456789abcdef01234567"},
    "settings": {"warmup": 1, "precision": 0.01}, "run_under": "",
    "future_top_level": {"anything": [1, 2, 3]}, "note": "a\u0000b",
    "configs": [{"name": "gcc-O2", "compiler": "g++", "compiler_version": "g++ 12",
                 "flags": "-O2", "build_dir": "/b", "sanitizer": null}],
    "results": [
      {"config": "gcc-O2", "program": "hailstone", "workload": "ref", "status": "ok",
       "input_xxh3": "fedcba9876543210",
       "binary": {"path": "/b/bin/hailstone", "xxh3": "0123456789abcdef", "text_bytes": 4957,
                  "text_bytes_by_layout": [4957, 4961],
                  "sections": {".text": 4957, ".bss": 8656, ".data": 16}},
       "warmup": {"wall_s": [0.5], "user_s": [0.4], "sys_s": [0.1], "max_rss_kib": [1000]},
       "samples": {"wall_s": [0.1234567890123456789, 1e-7], "user_s": [0.2, 0.1],
                   "sys_s": [0.01, 0], "max_rss_kib": [2048, 2049],
                   "layout": [3, 0], "padding_bytes": [4096, 64], "note": ["a", {"b": null}]},
       "instructions": {"count": 123456789012, "source": "callgrind"}},
      {"config": "gcc-O2", "program": "pegs", "workload": "ref", "status": "failed",
       "failure": "stdout differs at line 2",
       "binary": {"path": "/b/bin/pegs", "xxh3": "", "text_bytes": null, "sections": null},
       "warmup": {"wall_s": [], "user_s": [], "sys_s": [], "max_rss_kib": []},
       "samples": {"wall_s": [], "user_s": [], "sys_s": [], "max_rss_kib": []}},
      {"config": "gcc-O2", "program": "odd", "workload": "ref", "status": "not-run",
       "failure": "with a \u0000 in it", "binary": {"text_bytes": 18446744073709551615},
       "instructions": {"count": -1},
       "samples": {"wall_s": [1, 2], "user_s": [1]},
       "warmup": {"wall_s": [9007199254740993], "sys_s": ["x"], "layout": [0.5]}}
    ]})");
}

Sample timedRun(double wall, double user, double maxRssKiB = 1000) {
  Sample s;
  s.wall = wall;
  s.user = user;
  s.maxRssKiB = maxRssKiB;
  return s;
}

// The same without the unit whose lists differ in length, which only the store accepts.
Results richResults() {
  json doc = richDocument();
  doc["results"].erase(2);
  return resultsFromJson(doc);
}

TEST(Store, ExportGivesBackWhatWasImported) {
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

TEST(Store, CheckpointsWriteOnlyWhatIsNewAndTheSessionStaysReadable) {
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

// A database that fails the first statement containing `failing`, as a full disk or a
// lost connection would, and passes everything else to the real one.
class FailingOnce final : public store::Database {
public:
  FailingOnce(store::Database& db, std::string failing) : db_(db), failing_(std::move(failing)) {}
  std::string kind() const override { return db_.kind(); }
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

TEST(Store, AFailedCheckpointIsWrittenWholeByTheNext) {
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

TEST(Store, ConcurrentWritersLoseNothing) {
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

TEST(Store, ANewerSchemaIsRefusedWithOneLine) {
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

TEST(Store, BadTargetsAndMissingSessionsAreBadInput) {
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

TEST(Store, SessionsAreSelectedByKindOfMachineOrHost) {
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

TEST(Store, PasswordsAreNotRecorded) {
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

TEST(Shard, ParsingAcceptsOnlyKOfN) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case c : {Case{"1/1", true},
                       {"2/4", true},
                       {"4/4", true},
                       {"0/4", false},
                       {"5/4", false},
                       {"1/0", false},
                       {"-1/4", false},
                       {"1/", false},
                       {"/4", false},
                       {"1-4", false},
                       {"1/4x", false},
                       {" 1/4", false}}) {
    if (c.valid)
      EXPECT_NO_THROW(parseShard(c.text)) << c.text;
    else
      EXPECT_THROW(parseShard(c.text), BadInput) << c.text;
  }
}

TEST(Shard, SlicesCoverEveryUnitExactlyOnceAndEvenly) {
  for (std::size_t units : {0u, 1u, 7u, 20u, 60u})
    for (int n = 1; n <= 6; ++n) {
      std::vector<int> owner(units, 0);
      for (int k = 1; k <= n; ++k)
        for (std::size_t i = 0; i < units; ++i)
          if (inShard(i, {k, n})) owner[i] += k * 100 + 1;
      std::map<int, std::size_t> sizes;
      for (std::size_t i = 0; i < units; ++i) {
        EXPECT_EQ(owner[i] % 100, 1) << units << " units, " << n << " shards: unit " << i;
        ++sizes[owner[i] / 100];
      }
      for (const auto& [shard, size] : sizes)
        EXPECT_LE(size, (units + std::size_t(n) - 1) / std::size_t(n));
    }
}

TEST(History, RevisionsFollowCommitOrderWhereKnownElseTime) {
  struct Case {
    const char* name;
    std::vector<RevisionStamp> stamps;
    std::map<std::string, std::size_t> ranks;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"by time",
       {{"b", "2026-01-02"}, {"a", "2026-01-01"}, {"c", "2026-01-03"}},
       {},
       {"a", "b", "c"}},
      {"commit order over time",
       {{"new", "2026-01-01"}, {"old", "2026-01-02"}},
       {{"old", 0}, {"new", 1}},
       {"old", "new"}},
      {"labels keep their places in time",
       {{"c2", "2026-01-01"}, {"label", "2026-01-02"}, {"c1", "2026-01-03"}},
       {{"c1", 0}, {"c2", 1}},
       {"c1", "label", "c2"}},
      {"same time: by name", {{"y", "t"}, {"x", "t"}}, {}, {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::size_t i : revisionOrder(c.stamps, c.ranks)) got.push_back(c.stamps[i].revision);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(History, CommitRanksComeFromTheRepository) {
  // This checkout's own history: HEAD's parent comes before HEAD.
  const fs::path repo = BENCH32_SOURCE_TREE;
  RunRequest request;
  request.argv = {"git", "-C", repo.string(), "rev-parse", "HEAD", "HEAD~1"};
  const RunResult run = runProcess(request);
  if (run.exitStatus != 0) GTEST_SKIP() << "no git history here";
  const std::string text = run.stdoutText();
  const std::string head = text.substr(0, 40), parent = text.substr(41, 40);
  const auto ranks = commitRanks(repo, {head, parent.substr(0, 12), "not-a-commit", "--all"});
  ASSERT_EQ(ranks.size(), 2u);
  EXPECT_LT(ranks.at(parent.substr(0, 12)), ranks.at(head));
  EXPECT_TRUE(commitRanks("/nonexistent", {head}).empty());
}

// A revision whose one unit ran `runs` times around `centre`, with a little spread.
RevisionPoint point(const std::string& revision, double centre, int runs = 8) {
  RevisionPoint p;
  p.revision = revision;
  p.sessions = {1};
  UnitResult u;
  u.config = "cc";
  u.program = "prog";
  u.workload = "ref";
  u.status = Status::ok;
  for (int i = 0; i < runs; ++i) u.samples.push_back(timedRun(centre * (1 + 0.002 * i), centre));
  p.merged.units = {u};
  ConfigInfo config;
  config.name = "cc";
  p.merged.configs = {config};
  return p;
}

TEST(History, FlagsEachSignificantChangeFromTheRevisionBefore) {
  struct Case {
    const char* name;
    std::vector<RevisionPoint> points;
    std::vector<std::string> changes; // per row
  };
  const std::vector<Case> cases{
      {"steady", {point("a", 1), point("b", 1.001), point("c", 1)}, {"", "~", "~"}},
      {"slower then back",
       {point("a", 1), point("b", 1.3), point("c", 1)},
       {"", "slower", "faster"}},
      {"below the minimum effect", {point("a", 1), point("b", 1.01)}, {"", "~"}},
      {"too few runs", {point("a", 1, 3), point("b", 2, 3)}, {"", "too few runs"}},
  };
  for (const auto& c : cases) {
    const auto rows = history(c.points, {});
    ASSERT_EQ(rows.size(), c.changes.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].hasPrevious ? changeName(rows[i].change.verdict) : "", c.changes[i])
          << c.name << ", row " << i;
      EXPECT_EQ(flagged(rows[i]), c.changes[i] == "slower" || c.changes[i] == "faster");
    }
  }
}

TEST(History, AFailedRevisionIsShownAndTheNextComparedWithTheLastMeasured) {
  auto failed = point("b", 2);
  failed.merged.units[0].status = Status::failed;
  failed.merged.units[0].failure = "stdout differs";
  auto notRun = point("c", 3);
  notRun.merged.units[0].status = Status::notRun;
  const auto rows = history({point("a", 1), failed, notRun, point("d", 1.5)}, {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].failure, "failed: stdout differs");
  EXPECT_FALSE(flagged(rows[1]));
  EXPECT_EQ(rows[2].revision, "d");
  EXPECT_EQ(rows[2].change.verdict, Change::slower); // d against a
  const auto table = historyDocument(rows, {}, CompareSettings{}).sections[0].table;
  EXPECT_EQ(table.rowTags, (std::vector<std::string>{"", "failed", "slower"}));
  EXPECT_EQ(trendCharts(rows, Metric::wall).find("<title>b:"), std::string::npos);
}

// Several programs at one revision, each around its centre, each its own binary unless
// one is given for all.
RevisionPoint programs(const std::string& revision, const std::vector<double>& centres,
                       const std::string& binary = "") {
  RevisionPoint p = point(revision, 1);
  p.merged.units.clear();
  for (std::size_t k = 0; k < centres.size(); ++k) {
    auto u = point(revision, centres[k]).merged.units[0];
    u.program = "prog" + std::to_string(k);
    u.binaryXxh3 = binary.empty() ? revision + std::to_string(k) : binary;
    p.merged.units.push_back(u);
  }
  return p;
}

TEST(History, EveryProgramMovingTogetherIsTheSessionsShift) {
  struct Case {
    const char* name;
    std::vector<double> after;
    std::size_t shifts;
    std::size_t flags;
  };
  const std::vector<Case> cases{
      {"all 8% slower, give or take", {1.08, 1.085, 1.075, 1.08, 1.09}, 1, 0},
      {"one program really changed", {1.0, 1.001, 1.3, 0.999, 1.0}, 0, 1},
      {"all slower, but one by far more", {1.05, 1.05, 1.6, 1.05, 1.05}, 0, 5},
  };
  for (const auto& c : cases) {
    const auto rows =
        history({programs("a", {1, 1, 1, 1, 1}), programs("b", c.after)}, HistoryFilter{});
    EXPECT_EQ(sessionShifts(rows).size(), c.shifts) << c.name;
    EXPECT_EQ(std::size_t(std::count_if(rows.begin(), rows.end(), flagged)), c.flags) << c.name;
    const auto notes = historyDocument(rows, {}, CompareSettings{}).sections[0].notes;
    const bool noted = std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("the session's shift") != std::string::npos;
    });
    EXPECT_EQ(noted, c.shifts > 0) << c.name;
  }
}

TEST(History, IdenticalBinariesAreSameBinaryNotAChange) {
  const auto rows =
      history({programs("a", {1, 1, 1}, "x"), programs("b", {1.3, 0.7, 1}, "x")}, HistoryFilter{});
  for (const auto& row : rows) {
    if (row.hasPrevious) {
      EXPECT_EQ(row.change.verdict, Change::sameBinary) << row.program;
    }
  }
  EXPECT_TRUE(sessionShifts(rows).empty());
}

TEST(History, ChartAxisLabelsFitTheirMargin) {
  // A label as wide as "12.670 ms" must start inside the chart.
  const auto rows = history({point("a", 12.67e-3), point("b", 12.2e-3)}, HistoryFilter{});
  const std::string svg = trendCharts(rows, Metric::wall);
  const auto at = svg.find("text-anchor='end'>12.");
  ASSERT_NE(at, std::string::npos) << svg;
  const auto x = svg.rfind("x='", at);
  const double end = std::stod(svg.substr(x + 3));
  const auto close = svg.find('<', at);
  const std::size_t chars = close - svg.find('>', at) - 1;
  EXPECT_GE(end - 7.0 * double(chars), 0) << svg.substr(x, close - x);
}

TEST(History, FiltersApply) {
  HistoryFilter other;
  other.programs = {"p?"};
  EXPECT_TRUE(history({point("a", 1)}, other).empty());
  other.programs = {"pr*"};
  EXPECT_EQ(history({point("a", 1)}, other).size(), 1u);
  other.configs = {"gcc*"};
  EXPECT_TRUE(history({point("a", 1)}, other).empty());
}

TEST(Fleet, MergingPoolsSamplesAndKeepsFailures) {
  Results a = richResults(), b = a;
  b.environment["cpu"] = "another CPU";
  b.units[1].status = Status::ok;
  const Results merged = mergeResults({a, b});
  ASSERT_EQ(merged.units.size(), 2u);
  EXPECT_EQ(merged.units[0].samples.size(), 4u);
  EXPECT_EQ(merged.units[1].status, Status::failed);
  EXPECT_FALSE(merged.complete);
  EXPECT_NE(machineWarning({a, b}, "r").find("another CPU"), std::string::npos);
  EXPECT_EQ(machineWarning({a, a}, "r"), "");
}

TEST(Gbench, EveryTimedRunIsOneRepetition) {
  const Results r = richResults();
  const json doc = gbenchJson(r);
  std::map<std::string, int> repetitions;
  for (const auto& b : doc["benchmarks"]) {
    ++repetitions[b["name"].get<std::string>()];
    EXPECT_EQ(b["run_type"], "iteration");
    EXPECT_EQ(b["repetitions"], 2);
  }
  EXPECT_EQ(repetitions, (std::map<std::string, int>{{"hailstone/ref", 2}}));
  EXPECT_DOUBLE_EQ(doc["benchmarks"][1]["real_time"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(doc["benchmarks"][0]["cpu_time"].get<double>(), 0.21e9);
  EXPECT_THROW(gbenchJson(r, "clang"), BadInput);
}

} // namespace
} // namespace bench32
