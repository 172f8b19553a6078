#include "common/output_lock.h"

namespace zivudurod {

std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace zivudurod
