/*
 * Creates a temporary directory, points LUMENO_ROOT at it and deletes the tree when the object
 * goes out of scope. Create the object before running code that reads the variable.
 */
#pragma once
// A fresh data root per test, with helpers to write and read files in it.
#include "plat/env.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TestDataRoot {
public:
    TestDataRoot() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/ostrand_test_XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        EXPECT_NE(dir, nullptr);
        root_ = dir;
        plat::setEnv("LUMENO_ROOT", root_.c_str(), 1);
    }
    ~TestDataRoot() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would delete the same directory a second time.
    TestDataRoot(const TestDataRoot&) = delete;
    TestDataRoot& operator=(const TestDataRoot&) = delete;

    std::filesystem::path host(const std::string& relative) const { return root_ / relative; }

    void write(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(host(relative).parent_path());
        std::ofstream out(host(relative), std::ios::binary);
        out << content;
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(host(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path root_;
};
