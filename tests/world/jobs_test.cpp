// The job pool: dependencies decide the order, failures drop what waits on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/jobs.h"

namespace vellmora::test {
namespace {

TEST(JobPool, EveryJobStartsAfterAllItsDependencies) {
    // A fixed pseudo-random graph: each job waits on up to three earlier ones.
    constexpr size_t COUNT = 300;
    // The entries are loop indexes used directly as job ids, so the test relies on the pool
    // numbering jobs 0, 1, 2 and so on in the order they are added.
    std::vector<std::vector<JobPool::JobId>> deps(COUNT);
    uint32_t r = 7;
    for (size_t i = 1; i < COUNT; ++i)
        for (int k = 0; k < 3; ++k) {
            r = r * 1664525u + 1013904223u;
            // The top two bits are non-zero in three of four values, so a job gets about two
            // dependencies. The remainder by i always names an earlier job, which keeps the graph
            // free of cycles. The same job may be picked twice, so duplicates are covered too.
            if (r >> 30) deps[i].push_back((r >> 8) % i);
        }
    std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[COUNT]);
    for (size_t i = 0; i < COUNT; ++i) done[i] = false;
    std::atomic<size_t> early{0}, ran{0};
    {
        JobPool pool(4);
        for (size_t i = 0; i < COUNT; ++i) {
            pool.add(
                [&, i]() -> Status {
                    for (JobPool::JobId d : deps[i])
                        if (!done[d]) ++early;
                    ++ran;
                    // Set last, so a dependent job that starts before this one has finished its
                    // work is counted in `early`.
                    done[i] = true;
                    return Ok{};
                },
                deps[i]);
        }
        ASSERT_TRUE(pool.wait().ok());
        EXPECT_EQ(ran.load(), COUNT);
        EXPECT_EQ(early.load(), 0u);
    }
}

TEST(JobPool, OneWorkerRunsIndependentJobsInTheOrderAdded) {
    std::vector<int> order;
    JobPool pool(1);
    for (int i = 0; i < 20; ++i)
        pool.add([&order, i]() -> Status {
            order.push_back(i);  // one worker: no other thread touches it
            return Ok{};
        });
    ASSERT_TRUE(pool.wait().ok());
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

TEST(JobPool, AFailureDropsWhatWaitsOnItAndWaitReturnsTheFirst) {
    std::mutex m;
    std::vector<std::string> ran;
    JobPool pool(2);
    auto job = [&](std::string name, bool fail) {
        // The name and flag are copied because they are parameters of the outer lambda and are
        // gone by the time a worker runs the job. The mutex and list are shared by reference.
        return [&, name, fail]() -> Status {
            {
                std::lock_guard lock(m);
                ran.push_back(name);
            }
            if (fail) return make_error(name + " failed");
            return Ok{};
        };
    };
    const JobPool::JobId a = pool.add(job("a", true));
    const JobPool::JobId b = pool.add(job("b", false));
    const JobPool::JobId c = pool.add(job("c", false), std::vector<JobPool::JobId>{a, b});
    pool.add(job("d", false), std::vector<JobPool::JobId>{c});  // two steps behind the failure
    const JobPool::JobId e = pool.add(job("e", true), std::vector<JobPool::JobId>{b});
    const Status first = pool.wait();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message, "a failed");  // the lowest id, whichever ended first
    // Two workers may finish in either order, so the names are sorted before comparing. Jobs c and
    // d are absent because a failed.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "e"}));

    // Added later, a job waiting on a failed one is dropped at once; others still run.
    pool.add(job("f", false), std::vector<JobPool::JobId>{e});
    pool.add(job("g", false), std::vector<JobPool::JobId>{b});
    // The earlier failures still count on a second wait, although g itself succeeds.
    EXPECT_FALSE(pool.wait().ok());
    EXPECT_EQ(ran.back(), "g");
    EXPECT_EQ(ran.size(), 4u);
}

TEST(JobPool, DestroyingThePoolRunsWhatWasAdded) {
    std::atomic<int> ran{0};
    {
        JobPool pool(2);
        JobPool::JobId last = pool.add([&]() -> Status { return ++ran, Ok{}; });
        // Each job waits on the one before, so most are not ready when the scope ends. The
        // destructor has to see the whole chain through: 1 + 50 = 51 runs.
        for (int i = 0; i < 50; ++i)
            last = pool.add([&]() -> Status { return ++ran, Ok{}; }, std::vector<JobPool::JobId>{last});
    }
    EXPECT_EQ(ran.load(), 51);
}

}  // namespace
}  // namespace vellmora::test
