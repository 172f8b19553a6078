// What workers have to say about the items they handle, said in item order.
#ifndef ZIVUDUROD_CLI_ORDERED_NOTES_H
#define ZIVUDUROD_CLI_ORDERED_NOTES_H

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zcli {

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
