#include "zivudurod/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zivudurod {

unsigned workerCount(unsigned threads, std::size_t items)
{
    unsigned n = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    if (items < n)
        n = static_cast<unsigned>(std::max<std::size_t>(items, 1));
    return n;
}

void parallelFor(std::size_t items, unsigned workers,
                 const std::function<void(unsigned worker, std::size_t item)>& work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::size_t errorItem = std::numeric_limits<std::size_t>::max();
    std::exception_ptr error;

    auto run = [&](unsigned worker) {
        for (;;) {
            if (failed.load(std::memory_order_relaxed))
                return;
            const std::size_t item = next.fetch_add(1);
            if (item >= items)
                return;
            try {
                work(worker, item);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (item < errorItem) {
                    errorItem = item;
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };

    workers = std::max(1u, workers);
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(run, w);
        } catch (const std::system_error&) {
            break; // no more threads to be had: those started do the work
        }
    }
    run(0);
    for (std::thread& t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace zivudurod
