/*
 * Runs Python programs through the shell and collects their exit status and standard output. The
 * public functions put the program text, the input or both into a temporary directory and hand the
 * paths to runPythonScript, which builds the command and reads its pipe to the end. The directory
 * lives until that call has returned, so the files exist for the whole run.
 */
#include "support/python_check.h"

#include <stdio.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.h"

#ifndef TAVRIX_PYTHON3
#error "TAVRIX_PYTHON3 must name the Python interpreter"
#endif

namespace tavrix::test {
namespace {

// A word for the shell, in single quotes.
std::string quoted(const std::string& word) {
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: a'b becomes 'a'\''b'.
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the interpreter starts.
    std::ofstream(path, std::ios::binary) << bytes;
}

PythonRun runPythonScript(const std::string& script, const std::vector<std::string>& args) {
    std::string command = quoted(TAVRIX_PYTHON3) + " " + quoted(script);
    for (const auto& arg : args) {
        command += ' ';
        command += quoted(arg);
    }
    PythonRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The result keeps its defaults here: status -1 and no output.
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    // Appended by count, so zero bytes in the output are kept.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

PythonRun runPythonProgram(const std::string& program, const std::vector<std::string>& args) {
    const TempDir dir("tavrix_py_");
    writeBytes(dir.file("check.py"), program);
    return runPythonScript(dir.file("check.py"), args);
}

PythonRun runPythonProgramOn(const std::string& program, const std::string& input) {
    const TempDir dir("tavrix_py_");
    writeBytes(dir.file("check.py"), program);
    writeBytes(dir.file("input"), input);
    return runPythonScript(dir.file("check.py"), {dir.file("input")});
}

PythonRun runPythonScriptOn(const std::string& script, const std::string& input) {
    const TempDir dir("tavrix_py_");
    writeBytes(dir.file("input"), input);
    return runPythonScript(script, {dir.file("input")});
}

}  // namespace tavrix::test
