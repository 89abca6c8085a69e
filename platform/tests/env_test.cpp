/*
 * Checks the environment wrappers: first the rules for setting, reading and removing one variable,
 * then reads that run while another thread changes the table. Both tests remove the variables they
 * set.
 */
#include "plat/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(Env, SetReadAndUnset) {
    ASSERT_EQ(plat::setEnv("LUMENO_ENV_TEST", "abc"), 0);
    EXPECT_EQ(plat::getEnv("LUMENO_ENV_TEST"), std::optional<std::string>("abc"));
    EXPECT_EQ(plat::setEnv("LUMENO_ENV_TEST", "other", 0), 0);
    EXPECT_EQ(plat::getEnvOr("LUMENO_ENV_TEST", "x"), "abc") << "no overwrite keeps the value";
    ASSERT_EQ(plat::setEnv("LUMENO_ENV_TEST", ""), 0);
    EXPECT_EQ(plat::getEnv("LUMENO_ENV_TEST"), std::optional<std::string>(""));
    EXPECT_EQ(plat::getEnvOr("LUMENO_ENV_TEST", "fallback"), "fallback") << "empty counts as unset";
    ASSERT_EQ(plat::unsetEnv("LUMENO_ENV_TEST"), 0);
    EXPECT_FALSE(plat::getEnv("LUMENO_ENV_TEST").has_value());
}

// Readers on other threads while a test thread keeps adding and removing
// variables (which makes the C library move its table): every read sees a
// whole value.
TEST(Env, ReadersAndWritersOnManyThreads) {
    plat::setEnv("LUMENO_ENV_STABLE", "stable-value");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Counted in an atomic and checked after the join, so the readers share no other
                // result.
                if (plat::getEnvOr("LUMENO_ENV_STABLE", "") != "stable-value") {
                    bad.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Fifty names with values of 0 to 96 characters make variables appear, change length and
        // vanish while the readers run.
        const std::string name = "LUMENO_ENV_CHURN_" + std::to_string(i % 50);
        plat::setEnv(name.c_str(), std::string(static_cast<size_t>(i % 97), 'v').c_str());
        if (i % 3 == 0) {
            plat::unsetEnv(name.c_str());
        }
    }
    // Must come before the joins, since the readers loop until they see it.
    stop.store(true);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // Only every third pass removed its variable, so some are still set here.
    for (int i = 0; i < 50; ++i) {
        plat::unsetEnv(("LUMENO_ENV_CHURN_" + std::to_string(i)).c_str());
    }
    plat::unsetEnv("LUMENO_ENV_STABLE");
}
