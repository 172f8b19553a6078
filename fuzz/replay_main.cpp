// Runs a fuzz target's entry point over files, and over every file in the
// folders, named on the command line: the regression inputs and the seed
// corpus in builds without libFuzzer. A folder that does not exist holds no
// inputs (a target without findings has no regression folder); a file that
// cannot be read fails the run, and a broken invariant or a crash aborts it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name[0] != '.' && !isDirectory(dir + "/" + name))
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool runFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so reads past its end are caught.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 0;
    bool ok = true;
    for (int a = 1; a < argc; ++a) {
        const std::string path = argv[a];
        struct stat st;
        if (stat(path.c_str(), &st) != 0 && path.back() == '/') {
            std::printf("%s: no such folder, nothing to replay\n", path.c_str());
            continue;
        }
        if (isDirectory(path)) {
            for (const std::string& file : filesIn(path))
                ok = runFile(file) && ok, ++runs;
        } else {
            ok = runFile(path) && ok;
            ++runs;
        }
    }
    std::printf("%d inputs replayed\n", runs);
    return ok ? 0 : 1;
}
