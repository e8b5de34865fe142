// The Python checks of the C++ tests: a program run by the interpreter the
// build found, on a file the test wrote or on paths it names.
#pragma once

#include <string>
#include <vector>

namespace tavrix::test {

// What a run gave: the exit status (-1 when the interpreter did not end by
// itself) and everything it wrote to its standard output.
struct PythonRun {
    int status = -1;
    std::string output;
};

// Runs a program given as its source text with the arguments.
PythonRun runPythonProgram(const std::string& program, const std::vector<std::string>& args);
// Writes input (text or bytes) to a file of a fresh temporary directory and
// runs the program given as its source text with that file's path as its one
// argument.
PythonRun runPythonProgramOn(const std::string& program, const std::string& input);
// The same with a script file.
PythonRun runPythonScriptOn(const std::string& script, const std::string& input);

}  // namespace tavrix::test
