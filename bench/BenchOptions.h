// The command line of the benchmarks, on the options every program of the
// project answers the same way (KolmVersion.h): -h/--help, -V/--version, and
// a usage error that ends the program with status 2.
#ifndef KOLM_BENCH_OPTIONS_H
#define KOLM_BENCH_OPTIONS_H

#include "KolmVersion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

struct BenchOptions
{
    const char* program;
    const char* usage; // "Usage: ...\n"
    const char* help;  // the lines after the usage line
};

// Answers -h/--help and -V/--version (status 0, before any work starts).
inline void BenchAnswerInfo(const BenchOptions& options, const char* argument)
{
    if (KolmIsHelpOption(argument))
    {
        printf("%s\n%s", options.usage, options.help);
        exit(0);
    }
    if (KolmIsVersionOption(argument))
    {
        KolmPrintVersion(options.program);
        exit(0);
    }
}

[[noreturn]] inline void BenchUsageError(const BenchOptions& options, const char* why,
                                         const char* what)
{
    std::string reason = std::string(why) + (what ? ": " : "") + (what ? what : "");
    KolmPrintUsageError(options.program, reason.c_str(), options.usage);
    exit(2);
}

// The value after option argv[*i], a number in [low, high]; a usage error otherwise.
inline double BenchNumber(const BenchOptions& options, int argc, char** argv, int* i, double low,
                          double high)
{
    const char* option = argv[*i];
    if (*i + 1 >= argc)
        BenchUsageError(options, "missing value after", option);
    const char* value = argv[++*i];
    char* end = nullptr;
    double number = strtod(value, &end);
    if (end == value || *end != '\0' || !std::isfinite(number) || number < low || number > high)
        BenchUsageError(options, (std::string("a bad value for ") + option).c_str(), value);
    return number;
}

// A benchmark that takes no arguments besides -h and -V.
inline void BenchNoArguments(const BenchOptions& options, int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
    {
        BenchAnswerInfo(options, argv[i]);
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            BenchUsageError(options, "unknown option", argv[i]);
        BenchUsageError(options, "unexpected argument", argv[i]);
    }
}

#endif
