// Uses the installed header and library the way an outside program would:
// index a one-frame recording in memory and render an empty frame.
#include <zivudurod.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

int main()
{
    std::cout.rdbuf(nullptr); // the library's diagnostics are not wanted here

    // "VORN" and a version byte: the smallest input the stream indexes.
    std::vector<char> recording(5);
    std::memcpy(recording.data(), "VORN\x06", 5);
    KRMStream stream(recording.data(), static_cast<int>(recording.size()), true);

    TauBitmapRaw empty;
    TauBitmapGrayScale gray(&empty);

    const bool ok = stream.getFrameCounter() == 1 && empty.getDataRaw() == nullptr &&
                    gray.getDataGrayScale() == nullptr;
    std::printf("zivudurod %s: %s\n", ZIVUDUROD_VERSION_STRING, ok ? "ok" : "unexpected results");
    return ok ? 0 : 1;
}
