#include "run_command.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace hc32sim::test {

CommandOutcome run_command(const std::string& command_line) {
    // A file of this process and call alone: test programs run in parallel.
    static std::atomic<unsigned> calls{0};
    const std::filesystem::path err_file =
        std::filesystem::temp_directory_path() /
        ("hc32_test_stderr_" + std::to_string(::getpid()) + "_" + std::to_string(++calls));
    // The command in braces, so that the redirection takes in the whole line
    // and 2>&1 inside it still goes to the pipe.
    const std::string full = "{ " + command_line + "\n} 2>'" + err_file.string() + "'";

    CommandOutcome o;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        return o;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        o.out.append(chunk, n);
    }
    const int status = ::pclose(pipe);
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_file);
    o.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove(err_file, ignored);
    return o;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

}  // namespace hc32sim::test
