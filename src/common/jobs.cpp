/*
 * Runs jobs on worker threads once the jobs they depend on have succeeded. add records a job and
 * how many of its dependencies are unfinished; work takes ready jobs from the front of a queue and
 * runs them unlocked; settle then passes the result on, making dependents ready or dropping them.
 * One mutex guards the jobs, the queue and the unfinished count, which wait watches for zero.
 */
#include "common/jobs.h"

#include <algorithm>
#include <string>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "common/fatal.h"

namespace vellmora {

unsigned JobPool::default_workers() {
    // hardware_concurrency may return 0 when it cannot tell.
    return std::max(1u, std::thread::hardware_concurrency());
}

JobPool::JobPool(unsigned workers, Priority priority) {
    threads_.reserve(std::max(1u, workers));
    for (unsigned i = 0; i < std::max(1u, workers); ++i)
        threads_.emplace_back([this, priority] { work(priority); });
}

JobPool::~JobPool() {
    (void)wait();
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker that has just found nothing to do cannot miss the
        // notification on its way to sleep.
        stopping_ = true;
    }
    ready_cv_.notify_all();
    threads_.clear();  // joins
}

JobPool::JobId JobPool::add(Job job, std::span<const JobId> after) {
    std::unique_lock lock(mutex_);
    const JobId id = nodes_.size();
    Node& node = nodes_.emplace_back();
    node.job = std::move(job);
    ++unfinished_;
    bool doomed = false;
    for (const JobId dep : after) {
        // An id is an index into nodes_, so this refuses a job waiting on itself or a later one,
        // which rules out cycles.
        if (dep >= id)
            fatal("job " + std::to_string(id) + " waits on job " + std::to_string(dep) +
                  ", not added before it");
        Node& d = nodes_[dep];
        if (d.state == State::Succeeded) continue;
        if (d.state == State::Failed || d.state == State::Dropped) {
            doomed = true;
            continue;
        }
        // A dependency listed twice is counted twice and recorded twice, so the count still
        // reaches zero.
        ++node.pending;
        d.dependents.push_back(id);
    }
    if (doomed) {
        // Its dependencies still pending drop it once more when they end: settle
        // ignores a job that has already finished.
        node.state = State::Dropped;
        --unfinished_;
        node.job = nullptr;
        if (unfinished_ == 0) done_cv_.notify_all();
    } else if (node.pending == 0) {
        node.state = State::Ready;
        ready_.push_back(id);
        lock.unlock();
        ready_cv_.notify_one();
    }
    return id;
}

Status JobPool::wait() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return unfinished_ == 0; });
    // The first failure by order of adding, not by time.
    for (const Node& node : nodes_)
        if (node.state == State::Failed) return *node.error;
    return Ok{};
}

void JobPool::work(Priority priority) {
#ifdef __linux__
    // A thread's nice value is its own on Linux. Only a hint: failing leaves it as it was.
    if (priority == Priority::Below) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#else
    (void)priority;
#endif
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        if (ready_.empty()) return;  // stopping, nothing left
        const JobId id = ready_.front();
        ready_.pop_front();
        Job job = std::move(nodes_[id].job);
        nodes_[id].state = State::Running;
        lock.unlock();
        Status status = job();
        job = nullptr;  // whatever it holds goes outside the lock
        lock.lock();
        // Stored under the same lock in which settle marks the job failed, as wait reads the error
        // of a failed job.
        if (!status) nodes_[id].error = status.error();
        settle(id, status.ok());
    }
}

// Runs with mutex_ held by work.
void JobPool::settle(JobId id, bool succeeded) {
    // Iterative: a failure can drop a long chain of dependents.
    std::vector<std::pair<JobId, bool>> todo = {{id, succeeded}};
    bool released = false;
    while (!todo.empty()) {
        const auto [at, ok] = todo.back();
        todo.pop_back();
        Node& node = nodes_[at];
        if (at == id) {
            node.state = ok ? State::Succeeded : State::Failed;
        } else if (finished(node.state)) {
            continue;  // already dropped by another failed dependency
        } else if (!ok) {
            node.state = State::Dropped;
            node.job = nullptr;
        } else {
            // With two dependencies pending is 2: the first success leaves 1 and the job waits on,
            // the second makes it ready.
            if (--node.pending > 0) continue;
            node.state = State::Ready;
            ready_.push_back(at);
            released = true;
            continue;  // it finishes when it has run
        }
        // Reached by the job that ran and by dropped ones; a job just made ready is still
        // unfinished.
        --unfinished_;
        for (const JobId next : node.dependents) todo.push_back({next, ok && node.state == State::Succeeded});
    }
    if (released) ready_cv_.notify_all();
    if (unfinished_ == 0) done_cv_.notify_all();
}

}  // namespace vellmora
