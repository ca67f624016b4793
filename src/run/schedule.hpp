#pragma once

#include <functional>
#include <optional>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace run {

/// When a schedule wants its next step.
struct Wake {
  /// Absent: at once. Otherwise the loop waits on the clock until then.
  std::optional<core::Millis> at;
  /// The schedule has nothing more to do; the run ends.
  bool finished = false;

  static Wake Now() { return {}; }
  static Wake At(core::Millis t) { return Wake{t, false}; }
  static Wake Finished() { return Wake{std::nullopt, true}; }
};

/// One way of following a stream: which requests come next and when. A step sends what is
/// due through the request function the schedule was built with and takes the results;
/// the waiting in between is the run loop's, so a schedule never sleeps and its rules can
/// be driven on a simulated clock.
class Schedule {
 public:
  virtual ~Schedule() = default;
  /// The first requests (the playlists a run cannot do without); an error ends the run
  /// before any step.
  virtual core::Status Start(core::Millis now) = 0;
  /// Does what is due at `now` and says when the next step is.
  virtual Wake Step(core::Millis now) = 0;
  /// The clock reached the time a step asked for, or the run ended during the wait.
  virtual void Waited(core::Millis now) { (void)now; }
  /// The run is over; the figures are brought to their end.
  virtual void Finish(core::Millis now) { (void)now; }
};

/// The run loop: starts `schedule`, then steps it, waiting on `clock` whenever it asks,
/// until it is finished, the clock's time is up or `ctx` ends. `told` runs after every
/// step that leaves the run going, and once after the finish.
core::Status Drive(Schedule& schedule, core::Clock& clock, const core::Context& ctx,
                   const std::function<void()>& told);

/// When a live playlist is loaded again: a target duration after a load that brought
/// something new, half of one after a load that did not. A target below a second would
/// have the origin hammered; it counts as 4 s.
core::Millis ReloadInterval(double targetDurationSec, bool broughtNew);

}  // namespace run
