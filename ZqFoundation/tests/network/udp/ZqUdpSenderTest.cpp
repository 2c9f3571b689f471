#include <zqf/network/udp/ZqUdpSender.h>

#include <gtest/gtest.h>

TEST(ZqUdpSenderTest, Placeholder) {}
