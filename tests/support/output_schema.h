#pragma once
// torvikctl's --json output checked against docs/torvikctl-output.schema.json by Python's
// jsonschema (check_output_schema.py), in one process kept for the whole test run, so that every
// test that asks for JSON can have its output checked.
//
// The test target defines OUTPUT_SCHEMA (the schema's path), OUTPUT_SCHEMA_CHECKER (the script)
// and OUTPUT_SCHEMA_PYTHON (a Python 3 with jsonschema 4, or "" when there is none: then
// nothing is checked, as CMake said when it configured the build).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdio>
#include <string>

namespace torvik::test {

class OutputSchema {
public:
    enum class Shape { Document, Lines };

    // Empty when `json` is valid (a document, or an object on each line), else what is wrong.
    static std::string errors(const std::string& json, Shape shape = Shape::Document)
    {
        static OutputSchema checker;
        return checker.check(json, shape);
    }

    // Checks when `args` asks for JSON (--json anywhere before "--"), after the program ended
    // with `status`. Nothing at all passes only where nothing is due: a command line that cannot
    // be parsed (2), a stop at once (129, 130, 143).
    template <typename Args>
    static std::string errors_if_json(const Args& args, const std::string& out, int status,
                                      Shape shape = Shape::Document)
    {
        for (const auto& arg : args) {
            if (text_of(arg) == "--")
                break;
            if (text_of(arg) != "--json")
                continue;
            if (!out.empty())
                return errors(out, shape);
            const bool nothing_due = status == 2 || status == 129 || status == 130 || status == 143;
            return nothing_due ? std::string() : "no JSON on standard output";
        }
        return {};
    }

    OutputSchema(const OutputSchema&) = delete;
    OutputSchema& operator=(const OutputSchema&) = delete;

private:
    static std::string text_of(const std::string& text) { return text; }
    static std::string text_of(const char* text) { return text; }
    static std::string text_of(const QString& text) { return text.toStdString(); }

    OutputSchema()
    {
        const std::string python = OUTPUT_SCHEMA_PYTHON;
        if (python.empty())
            return;
        // A checker that ends (a schema it refuses) must fail the check, not kill the test.
        std::signal(SIGPIPE, SIG_IGN);
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0)
            return;
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        for (const int descriptor : {to_child[0], to_child[1], from_child[0], from_child[1]})
            posix_spawn_file_actions_addclose(&actions, descriptor);
        std::string script = OUTPUT_SCHEMA_CHECKER;
        std::string schema = OUTPUT_SCHEMA;
        std::string program = python;
        char* argv[] = {program.data(), script.data(), schema.data(), nullptr};
        if (::posix_spawn(&child_, python.c_str(), &actions, nullptr, argv, environ) != 0)
            child_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        requests_ = ::fdopen(to_child[1], "w");
        answers_ = ::fdopen(from_child[0], "r");
    }

    ~OutputSchema()
    {
        if (requests_ != nullptr)
            std::fclose(requests_); // the checker ends at the end of its input
        if (answers_ != nullptr)
            std::fclose(answers_);
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
    }

    std::string check(const std::string& json, Shape shape)
    {
        if (std::string(OUTPUT_SCHEMA_PYTHON).empty())
            return {};
        if (child_ <= 0 || requests_ == nullptr || answers_ == nullptr)
            return "the schema checker did not start";
        const QByteArray encoded =
            QByteArray::fromStdString(json).toBase64(QByteArray::Base64Encoding);
        if (std::fprintf(requests_, "%s %s\n", shape == Shape::Document ? "document" : "lines",
                         encoded.constData())
                < 0
            || std::fflush(requests_) != 0)
            return "the schema checker ended";
        std::string answer;
        for (int c = std::fgetc(answers_); c != EOF && c != '\n'; c = std::fgetc(answers_))
            answer += static_cast<char>(c);
        if (answer == "ok")
            return {};
        return answer.empty() ? "the schema checker ended" : answer;
    }

    pid_t child_ = -1;
    FILE* requests_ = nullptr;
    FILE* answers_ = nullptr;
};

} // namespace torvik::test
