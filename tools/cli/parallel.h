// Spreads work items over worker threads, each with its own state.
#ifndef ZIVUDUROD_CLI_PARALLEL_H
#define ZIVUDUROD_CLI_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zcli {

// The number of workers for --jobs N: 0 means one per core; never more than
// there are items.
inline unsigned int workerCount(unsigned int jobs, std::size_t items)
{
    if (jobs == 0)
        jobs = std::max(1u, std::thread::hardware_concurrency());
    if (items < jobs)
        jobs = static_cast<unsigned int>(std::max<std::size_t>(1, items));
    return jobs;
}

// Runs work(worker, item) for every item in 0..items-1, worker w handling
// items in the order it takes them. The first exception stops the handing
// out of further items and is rethrown here once all workers have ended.
template <typename Work>
void runParallel(std::size_t workers, std::size_t items, Work work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;

    auto worker = [&](std::size_t w) {
        try {
            for (std::size_t item; !failed && (item = next++) < items;)
                work(w, item);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!firstError)
                firstError = std::current_exception();
            failed = true;
        }
    };

    if (workers <= 1) {
        worker(0);
    } else {
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back(worker, w);
        for (std::thread& t : threads)
            t.join();
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

// Lines about items said in item order whichever worker handles them: an
// item's lines wait until every item before it is done. Only the items done
// out of order are held.
class OrderedNotes {
public:
    template <typename Say>
    explicit OrderedNotes(Say say) : mSay(say)
    {
    }

    void add(std::size_t item, std::string text)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPending[item].lines.push_back(std::move(text));
    }

    // Says the lines of `item` and of the items after it that are done,
    // once every item before it is.
    void done(std::size_t item)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPending[item].done = true;
        for (auto first = mPending.begin(); first != mPending.end() && first->first == mNext && first->second.done;
             first = mPending.erase(first), ++mNext)
            for (const std::string& line : first->second.lines)
                mSay(line);
    }

    // After a failure: whatever is held, in item order.
    void flush()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& entry : mPending)
            for (const std::string& line : entry.second.lines)
                mSay(line);
        mPending.clear();
    }

private:
    struct Entry {
        std::vector<std::string> lines;
        bool done = false;
    };
    std::function<void(const std::string&)> mSay;
    std::mutex mMutex;
    std::map<std::size_t, Entry> mPending;
    std::size_t mNext = 0;
};

} // namespace zcli

#endif
