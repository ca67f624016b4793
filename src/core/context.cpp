/*
 * Implements cancellation trees. A child registers a callback on its parent that cancels it, and
 * removes that callback in its destructor. A deadline is only a stored time, checked whenever it
 * is read, and never an event. cancelWith records the end once, then wakes waiters and runs
 * callbacks.
 */
#include "core/context.hpp"

#include <algorithm>

namespace core {

Error ContextError(ErrorKind kind) {
  if (kind == ErrorKind::kDeadline) return Error(ErrorKind::kDeadline, "context deadline exceeded");
  return Error(ErrorKind::kCanceled, "context canceled");
}

Context::Ptr Context::Background() { return Ptr(new Context()); }

Context::Ptr Context::WithCancel(const Ptr& parent) {
  Ptr child(new Context());
  child->parent_ = parent;
  child->deadline_ = parent->deadline_;
  // The child holds only a weak reference back, so a parent outliving its children
  // does not keep them alive through its callback list.
  std::weak_ptr<Context> weak = child;
  child->parentCallback_ = parent->AddCancelCallback([weak] {
    if (auto c = weak.lock()) c->cancelWith(ErrorKind::kCanceled);
  });
  return child;
}

Context::Ptr Context::WithDeadline(const Ptr& parent,
                                   std::chrono::steady_clock::time_point deadline) {
  Ptr child = WithCancel(parent);
  // Keeps the earlier of the two: a parent ending at 10 s with 20 s asked stays at 10 s.
  if (!child->deadline_ || deadline < *child->deadline_) child->deadline_ = deadline;
  return child;
}

Context::~Context() {
  // Keeps the parent's callback list from growing with destroyed children.
  if (parent_) parent_->RemoveCancelCallback(parentCallback_);
}

void Context::Cancel() { cancelWith(ErrorKind::kCanceled); }

void Context::cancelWith(ErrorKind kind) {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lock(mu_);
    // Only the first end counts; later calls do nothing.
    if (ended_) return;
    ended_ = kind;
    run.swap(callbacks_);
  }
  // Callbacks run after the lock is released, so one that locks this or another context cannot
  // deadlock on mu_.
  cv_.notify_all();
  for (auto& [id, fn] : run) fn();
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  // A cancel is reported even once the deadline has passed.
  if (ended_) return ContextError(*ended_);
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_)
    return ContextError(ErrorKind::kDeadline);
  return std::nullopt;
}

bool Context::wait_until(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(mu_);
  // A deadline equal to t counts as first, so reaching it returns false.
  const bool deadlineFirst = deadline_ && *deadline_ <= t;
  const auto until = deadlineFirst ? *deadline_ : t;
  cv_.wait_until(lock, until, [&] { return ended_.has_value(); });
  if (ended_) return false;
  return !(deadlineFirst && std::chrono::steady_clock::now() >= *deadline_);
}

std::uint64_t Context::AddCancelCallback(std::function<void()> fn) const {
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      const auto id = nextId_++;
      callbacks_.emplace_back(id, std::move(fn));
      return id;
    }
  }
  // Already ended: fn runs at once, outside the lock, and 0 is returned, which
  // RemoveCancelCallback ignores.
  fn();
  return 0;
}

void Context::RemoveCancelCallback(std::uint64_t id) const {
  if (id == 0) return;
  std::lock_guard lock(mu_);
  std::erase_if(callbacks_, [id](const auto& p) { return p.first == id; });
}

}  // namespace core
