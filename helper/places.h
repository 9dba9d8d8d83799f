// Places: the connections the helper holds for its callers and the engines
// they run, each bounded, so that no caller can drain what the others need.
// A caller is counted under its account (Caller::account(): its uid, or for
// a subordinate uid the account owning it: subordinate_uids.h); root's
// connections and runs are counted apart from everyone else's, so that
// others cannot lock root out.
//
// Connections: at most kMaxConnections of all accounts but root together,
// kMaxConnectionsPerUser of one account, kMaxRootConnections of root. A
// connection whose engine runs does not count while it runs. A new
// connection that finds its account's places taken displaces its account's
// connection idle longest (root's among root's). One that finds all places
// taken displaces a connection of the account holding the most places, and
// only of an account holding more than its own held before it: that
// account's idle longest (of accounts tied at the most, the one whose idle
// connection waits longest; where none of them has one idle, those holding
// the next fewer, still more than its own). Where no such account has one
// idle, or its own account holds the most (ties included), it displaces its
// own account's idle longest. So an account never loses a place to one
// that holds as many or fewer: a caller with one place keeps it however
// often accounts holding more reopen theirs, and however long it waits
// before it sends its request. The displaced connection's socket is shut
// down, and its thread ends it. Only when none that it may displace is idle
// is the new one refused. A connection is idle while the helper waits for
// its caller: for its next request (also while a request line is only
// partly there: a line that came whole is read and served at once), for
// the caller to read what waits for it, or while its authorization waits
// only for its own account (Hold: its refusals of the action, or its own
// questions holding its places). It is not idle while a request of it is
// served otherwise, nor while bytes of it wait to be read: so a caller that
// sends its request at once is served however many others hold places.
//
// Runs: at most kMaxRunsPerUser engines of one account at once (the app runs
// one operation and refreshes its reports), kMaxRuns of all accounts but
// root, kMaxRootRuns of root. Beyond them a run is refused (kTooManyRuns,
// session.h: "too many runs at once").
//
// Open connections in all, displaced ones whose thread has not ended yet
// included, are at most kMaxOpenConnections: beyond that a new connection
// is refused without displacing any. So the helper holds at most
// kMaxOpenConnections connection threads and sockets, and kMaxRuns +
// kMaxRootRuns engines: the service unit's limits lie above what these
// allow (io.platterly.Platterly.Helper.service.in).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "helper/authorizer.h"

namespace platterly::helper {

inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxConnectionsPerUser = 8;
inline constexpr int kMaxRootConnections = 16;
inline constexpr int kMaxRuns = 32;
inline constexpr int kMaxRunsPerUser = 4;
inline constexpr int kMaxRootRuns = 16;
inline constexpr int kMaxOpenConnections = 256;

class Places {
 public:
  using Clock = std::chrono::steady_clock;

  // One open connection. Its state belongs to Places and changes under its
  // lock only.
  class Place {
   public:
    uid_t account() const { return account_; }
    bool root() const { return root_; }

   private:
    friend class Places;
    uid_t account_ = 0;
    bool root_ = false;
    int fd_ = -1;              // its socket, shut down when it is displaced
    bool counted_ = true;      // among the connections the caps count
    bool running_ = false;     // its engine runs
    bool serving_ = false;     // a request of it is being read or served
    int held_ = 0;             // its caller holds it back (Hold), nested
    bool displaced_ = false;   // shut down for a newer connection
    Clock::time_point since_;  // idle since: accepted, last answered, or held
  };

  // What Open did.
  struct Opened {
    std::shared_ptr<Place> place;           // none: refused
    std::optional<uid_t> displaced_account;  // the account whose connection made room
  };

  explicit Places(std::function<Clock::time_point()> now = Clock::now);

  // Counts a new connection of caller, on socket fd (-1 in tests), in:
  // displacing an idle one where the caps say so, or refused.
  Opened Open(const Caller& caller, int fd);
  // The connection has ended: it is counted out.
  void Close(Place& place);
  // The helper begins to read or serve a request of the connection: false
  // when it was displaced, and it must end.
  bool Serve(Place& place);
  // The helper waits for the connection's next request: answered says a
  // request was served, which makes it idle from now on (a part of a line
  // does not).
  void Wait(Place& place, bool answered);
  // Its caller holds the connection back (true) or no longer (false).
  void Hold(Place& place, bool held);
  // Its engine is about to start: false when the bounds of runs allow no
  // more now. Otherwise the run is counted in, and the connection out of
  // the caps until RunEnded.
  bool RunStarting(Place& place);
  // Its engine's run is over: the connection counts again, even beyond a
  // cap, idle from now on.
  void RunEnded(Place& place);

  // For tests and logs.
  int Connections();  // counted, all but root's
  int Runs(uid_t account);

 private:
  // The counted connections of place's kind: root's, or its account's.
  int& Count(const Place& place);
  void CountIn(Place& place);
  void CountOut(Place& place);
  // Counts its run out; false when it had none.
  bool EndRun(Place& place);
  // The first of idle, in its order, whose caller holds it back or has no
  // bytes waiting on its socket.
  static Place* FirstWithoutInput(const std::vector<Place*>& idle);
  // Whether a new connection may displace place: counted and idle.
  bool Idle(const Place& place) const;
  // The counted connections of account (not root's).
  int Held(uid_t account) const;
  // The idle connection idle longest of root's, or of account's: none when
  // none is idle.
  Place* IdleLongest(bool root, uid_t account);
  // The idle connection that a new one of an account holding mine places
  // displaces when all places but root's are taken, of the accounts that
  // hold more than mine only (the rule above): none when none is idle.
  Place* IdleOfTheMost(int mine);

  std::mutex lock_;
  const std::function<Clock::time_point()> now_;
  std::vector<std::shared_ptr<Place>> open_;
  int counted_ = 0;       // all but root's
  int root_counted_ = 0;
  std::map<uid_t, int> counted_by_account_;
  int runs_ = 0;          // all but root's
  int root_runs_ = 0;
  std::map<uid_t, int> runs_by_account_;
};

}  // namespace platterly::helper
