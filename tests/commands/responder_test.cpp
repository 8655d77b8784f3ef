// A request is answered exactly once, whoever answers and whatever happens to the responder.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commands/ipc.h"

namespace zelvio {
namespace {

// The mutex is needed because the callback may run on any of the racing threads. Tests read the
// list without it, once no other thread is left.
struct Delivered {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> answers;
};

Responder recording(std::shared_ptr<Delivered> into) {
    // Capturing the shared pointer by value keeps the record alive for as long as any copy of the
    // responder can still answer.
    return Responder([into](bool ok, std::string json) {
        std::lock_guard lock(into->mutex);
        into->answers.emplace_back(ok, std::move(json));
    });
}

TEST(Responder, OnlyTheFirstAnswerIsDelivered) {
    auto delivered = std::make_shared<Delivered>();
    Responder responder = recording(delivered);
    // Copies share one answered state: the copy's rejection is dropped, and answered() is true on
    // it although the original gave the answer.
    Responder copy = responder;
    responder.resolve("1");
    copy.reject_text("late");
    responder.resolve("2");
    ASSERT_EQ(delivered->answers.size(), 1u);
    EXPECT_EQ(delivered->answers[0], std::make_pair(true, std::string("1")));
    EXPECT_TRUE(copy.answered());
}

TEST(Responder, DroppedUnansweredRejects) {
    auto delivered = std::make_shared<Delivered>();
    { Responder responder = recording(delivered); }
    ASSERT_EQ(delivered->answers.size(), 1u);
    EXPECT_FALSE(delivered->answers[0].first);
    EXPECT_EQ(delivered->answers[0].second, "\"the command ended without an answer\"");
}

TEST(Responder, RacingThreadsDeliverOneAnswer) {
    auto delivered = std::make_shared<Delivered>();
    {
        Responder responder = recording(delivered);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The lambda owns a copy of the responder and must be mutable to call resolve on it.
            threads.emplace_back([responder, i]() mutable { responder.resolve(std::to_string(i)); });
        }
        for (auto& t : threads) t.join();
    }
    // Counted after the block has destroyed the last responder, so a surplus rejection on
    // destruction would be noticed too.
    EXPECT_EQ(delivered->answers.size(), 1u);
}

TEST(JsonText, StringsAreCompactAndInvalidUtf8IsReplaced) {
    EXPECT_EQ(to_json_string("a\"b\\c\n"), R"("a\"b\\c\n")");
    EXPECT_EQ(to_json_string("录屏/x"), "\"录屏/x\"");
    // The literal is split so that "b" is not read as part of the hex escape. The invalid byte
    // becomes U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(to_json_string(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace zelvio
