// Linux's signal sets: the set copied in at once is the one built signal
// by signal, for every signal alone and for mixed sets.
#include "held_signals_linux.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <random>

namespace
{

void expect_same_members(std::uint64_t set)
{
    sigset_t fast = signal_set_of(set);
    sigset_t plain = signal_set_by_signal(set);
    for (int s = 1; s < NSIG; ++s)
        EXPECT_EQ(sigismember(&fast, s), sigismember(&plain, s))
            << "signal " << s << " of set 0x" << std::hex << set;
}

TEST(signal_sets, copied_set_matches_the_plain_one)
{
    expect_same_members(0);
    expect_same_members(~std::uint64_t{0});
    for (int s = 1; s <= 64; ++s)
        expect_same_members(std::uint64_t{1} << (s - 1));
    std::mt19937_64 random(17); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int i = 0; i < 200; ++i)
        expect_same_members(random());
}

} // namespace
