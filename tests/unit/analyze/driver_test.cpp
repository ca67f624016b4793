// The run set-up every command shares, around a measurement and a report of the test's own.
#include "analyze/driver.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/// Remembers what the run did, in order.
struct Trace {
  // Each fake pushes its name when called, and the case's expected list checks both which calls
  // happened and their order.
  std::vector<std::string> events;
  // Set from the context the driver passes to Measure; true only when the driver gave it a
  // deadline.
  bool hadDeadline = false;
  bool hadObserver = false;
};

// `loads` false makes Measure fail before a run exists; `reports` is what Complete returns,
// deciding whether a report follows.
class FakeMeasurement : public analyze::Measurement {
 public:
  FakeMeasurement(Trace& trace, bool loads, bool reports)
      : trace_(trace), loads_(loads), reports_(reports) {}
  core::Result<std::shared_ptr<model::Run>> Measure(const core::Context::Ptr& ctx,
                                                    analyze::Observer* observer) override {
    trace_.events.push_back("measure");
    trace_.hadDeadline = ctx->Deadline().has_value();
    trace_.hadObserver = observer != nullptr;
    // This exact message is expected back as the exit condition's Message, with code 5.
    if (!loads_) return core::Fail("HTTP 404: Not Found");
    return std::make_shared<model::Run>();
  }
  bool Complete(model::Run&) override {
    trace_.events.push_back("complete");
    return reports_;
  }

 private:
  Trace& trace_;
  bool loads_;
  bool reports_;
};

// `writes` false makes WriteFinal fail with an output error, so Run itself fails.
class FakeReport : public output::Output {
 public:
  FakeReport(Trace& trace, bool writes) : trace_(trace), writes_(writes) {}
  core::Status WriteFinal(const model::Run&) override {
    trace_.events.push_back("report");
    if (!writes_) return core::Fail(core::ErrorKind::kOutput, "write /dev/stdout: broken pipe");
    return {};
  }

 private:
  Trace& trace_;
  bool writes_;
};

class FinishedObserver : public analyze::Observer {
 public:
  explicit FinishedObserver(Trace& trace) : trace_(trace) {}
  void Update(const model::Run&) override {}
  // Only Finished is traced, so "finished" in the events shows the observer was told the run
  // ended, before the report is written.
  void Finished(const model::Run&) override { trace_.events.push_back("finished"); }

 private:
  Trace& trace_;
};

TEST(Driver, AroundEveryMeasurement) {
  struct Case {
    const char* name;
    bool loads, reports, writes, observed;
    std::chrono::nanoseconds duration;
    bool ok;
    std::optional<analyze::ExitCondition> exit;
    std::vector<std::string> events;
  };
  // The first case expects exit code 6 although every step succeeds: the fake hands back an empty
  // model::Run, and the driver still judges it. The other three cases stop at measure, complete or
  // report.
  const Case cases[] = {
      {"completed, told, reported, then judged",
       true,
       true,
       true,
       true,
       std::chrono::hours(1),
       true,
       analyze::ExitCondition{6, "No segments fetched"},
       {"measure", "complete", "finished", "report"}},
      {"a stream that cannot be loaded is status 5 and no report",
       false,
       true,
       true,
       false,
       std::chrono::nanoseconds(0),
       false,
       analyze::ExitCondition{5, "HTTP 404: Not Found"},
       {"measure"}},
      {"a measurement that reports nothing ends without a report or a status",
       true,
       false,
       true,
       false,
       std::chrono::nanoseconds(0),
       true,
       std::nullopt,
       {"measure", "complete"}},
      {"a report that cannot be written has no status",
       true,
       true,
       false,
       false,
       std::chrono::nanoseconds(0),
       false,
       std::nullopt,
       {"measure", "complete", "report"}},
  };
  // Everything is made fresh per case, so no trace or driver state leaks between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    analyze::RunnerConfig config;
    config.Duration = c.duration;
    analyze::Writers writers;
    writers.report = std::make_unique<FakeReport>(trace, c.writes);
    FakeMeasurement measurement(trace, c.loads, c.reports);
    FinishedObserver observer(trace);
    analyze::Driver driver(config);
    const core::Status st = driver.Run(core::Context::Background(), writers, measurement,
                                       c.observed ? &observer : nullptr);
    EXPECT_EQ(st.has_value(), c.ok);
    EXPECT_EQ(trace.events, c.events);
    // A deadline is expected only for a positive duration: the first case gives an hour, the rest
    // zero.
    EXPECT_EQ(trace.hadDeadline, c.duration.count() > 0) << "--duration is the run's deadline";
    // Without an observer of any kind the measurement is told of none.
    EXPECT_EQ(trace.hadObserver, c.observed);
    // ASSERT ends the case when presence differs, before Condition() is dereferenced below.
    ASSERT_EQ(driver.Condition().has_value(), c.exit.has_value());
    if (c.exit) {
      EXPECT_EQ(driver.Condition()->Code, c.exit->Code);
      EXPECT_EQ(driver.Condition()->Message, c.exit->Message);
    }
  }
}

// Each case is an output format plus flags, and the expected set of writers Batch or Interactive
// builds from them.
TEST(Writers, OneChoicePerOutput) {
  struct Case {
    const char* name;
    std::string format;
    bool live, quiet, interactive;
    bool dashboard, lines, dashboardIsReport;
  };
  const Case cases[] = {
      {"console", "console", false, false, false, false, false, false},
      {"JSON", "json", true, false, false, false, false, false},
      {"JSON lines, written row by row", "jsonl", true, false, false, false, true, false},
      {"following live on a console: the dashboard is the report", "console", true, false, false,
       true, false, true},
      {"quiet live: the console report alone", "console", true, true, false, false, false, false},
      {"interactive: a dashboard, then the console report", "console", false, false, true, true,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyze::RunnerConfig config;
    config.OutputFormat = c.format;
    config.Session.LiveMode = c.live;
    config.Quiet = c.quiet;
    const analyze::Writers w =
        c.interactive ? analyze::Writers::Interactive(config) : analyze::Writers::Batch(config);
    ASSERT_NE(w.report, nullptr);
    EXPECT_EQ(w.dashboard != nullptr, c.dashboard);
    EXPECT_EQ(w.lines != nullptr, c.lines);
    // For JSON lines the row writer and the report are one object, so rows and the final report go
    // through the same output.
    if (c.lines) {
      EXPECT_EQ(static_cast<output::Output*>(w.lines), w.report.get());
    }
    // Only live console output without --quiet makes the dashboard the report itself; the
    // interactive dashboard is separate from its console report.
    EXPECT_EQ(w.dashboard != nullptr && static_cast<output::Output*>(w.dashboard) == w.report.get(),
              c.dashboardIsReport);
  }
}

}  // namespace
