// Counted sessions handed to the tally. Each waits a few sessions before it is recorded,
// so that the line it changes is fetched into the processor's cache meanwhile and its
// look-up does not wait for the memory; they are recorded in the order given all the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tally/tally.h"
#include "text/user_name.h"

namespace veltrix {

// `Payload` is the caller's own of each session, handed back with its outcome.
template <class Payload>
class TallyRecorder {
 public:
  // `wait` false: each session is recorded as it is given.
  TallyRecorder(TallyStore& store, bool wait) : store_(store), depth_(wait ? kDepth : 0) {}
  TallyRecorder(const TallyRecorder&) = delete;
  TallyRecorder& operator=(const TallyRecorder&) = delete;

  // A header that counts, whose session is given next: the first hint of its look-up.
  void expect(const UserName& name) { hint_ = tally_hint_slot(store_, name); }

  // The payload of the last session that waits, or null when none does.
  Payload* last_waiting() { return size_ == 0 ? nullptr : &at(size_ - 1).payload; }

  // The session of the header given last. `recorded(const TallyOutcome&, const Payload&)`
  // is called for each session as it is recorded: this one, or one given before.
  template <class Recorded>
  void session(const UserName& name, std::uint16_t count, const Payload& payload, Recorded&& recorded) {
    if (depth_ == 0) {
      recorded(tally_session(store_, name, count, hint_), payload);
      return;
    }
    if (size_ == depth_) record_first(recorded);
    // Field by field into its slot: a whole session built and then copied went through
    // the stack.
    Waiting& waiting = at(size_);
    waiting.name = name;
    waiting.count = count;
    waiting.hint = hint_;
    waiting.payload = payload;
    ++size_;
    // The line of the session before this one: its slot, asked for at its header, has had
    // a session's time to arrive, where this session's may still be on its way.
    if (size_ > 1) tally_hint_line(store_, at(size_ - 2).hint);
  }

  // Records every session that still waits.
  template <class Recorded>
  void finish(Recorded&& recorded) {
    while (size_ > 0) record_first(recorded);
  }

 private:
  // Measured on the 200k-user benchmark board: waiting 4 sessions, each line fetched a
  // session after its slot, took 7% off the run; 8 no more.
  static constexpr std::size_t kDepth = 4;

  struct Waiting {
    UserName name;
    std::uint16_t count;
    TallyHint hint;
    Payload payload;
  };

  Waiting& at(std::size_t i) { return waiting_[(first_ + i) % kDepth]; }

  // The session is recorded where it waits: a copy of it, read back at once, made the
  // processor wait for the bytes just stored. A function of its own, into which the
  // look-up's common path is inlined with the caller's `recorded`: inlined into the walk
  // of the log, the look-up stayed a call for every session.
  template <class Recorded>
  [[gnu::noinline]] void record_first(Recorded& recorded) {
    const Waiting& first = at(0);
    recorded(tally_session(store_, first.name, first.count, first.hint), first.payload);
    first_ = (first_ + 1) % kDepth;
    --size_;
  }

  TallyStore& store_;
  std::size_t depth_;
  TallyHint hint_{};
  Waiting waiting_[kDepth];
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

}  // namespace veltrix
