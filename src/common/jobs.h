// A small job system: a fixed pool of worker threads running jobs in the order
// their dependencies allow. Start-up splits the terrain and the chunk meshes
// into jobs on it so that every core takes a share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/result.h"

namespace vellmora {

class JobPool {
public:
    using Job = std::function<Status()>;
    using JobId = size_t;

    // One worker per hardware thread the system reports, at least one.
    static unsigned default_workers();

    // Below: the workers yield to the process's other threads where the system
    // allows (a lower scheduling priority on Linux), for work that runs beside a
    // thread whose own work comes first, such as start-up's.
    enum class Priority { Normal, Below };

    explicit JobPool(unsigned workers = default_workers(), Priority priority = Priority::Normal);
    ~JobPool();  // lets every job added run (or be dropped), then stops the workers
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Adds a job that starts once every job in `after` has succeeded; ids come
    // from earlier calls. Should one of them fail (or be dropped), this job is
    // dropped: it never runs and counts as finished. Jobs without a pending
    // dependency start in the order they were added.
    JobId add(Job job, std::span<const JobId> after = {});

    // Blocks until every job added so far has finished; then the error of the
    // failed job with the lowest id, or Ok. Jobs may be added again afterwards.
    Status wait();

    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
    enum class State { Waiting, Ready, Running, Succeeded, Failed, Dropped };
    struct Node {
        Job job;
        State state = State::Waiting;
        size_t pending = 0;             // dependencies not yet succeeded
        std::vector<JobId> dependents;  // jobs waiting on this one
        std::optional<Error> error;     // when it failed
    };

    void work(Priority priority);
    // With the lock held: a job ended; release or drop its dependents.
    void settle(JobId id, bool succeeded);
    bool finished(State s) const {
        return s == State::Succeeded || s == State::Failed || s == State::Dropped;
    }

    std::mutex mutex_;
    std::condition_variable ready_cv_;  // a job became ready, or the pool stops
    std::condition_variable done_cv_;   // every job has finished
    std::deque<Node> nodes_;            // by id; a deque keeps references stable as it grows
    std::deque<JobId> ready_;
    size_t unfinished_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the state above goes
};

}  // namespace vellmora
