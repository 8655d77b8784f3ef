/*
 * Checks the detection of a compositing manager against a private X server. Such a manager
 * announces itself by owning a selection named after its screen, so the tests claim that selection
 * with plain windows and need no real manager. The result has two layers: an error when the
 * question cannot be answered, otherwise a bool.
 */
#include "platform/compositing_manager.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "test_support.h"

namespace zelvio {
namespace {

// A client of its own on a fresh Xvfb that can claim and drop the compositing selections, the
// way a compositing manager announces itself.
class CompositingManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
        // A null display name means DISPLAY, which the test server has set. The connection object
        // exists even when connecting failed, so the error has to be asked for separately.
        conn_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(conn_), 0);
        // The iterator starts at screen 0, the one whose selection ends in S0. The pointer belongs
        // to the connection and is valid only until disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = make_window();
    }

    void TearDown() override {
        // GoogleTest calls this even when SetUp failed, so the connection can still be null here.
        if (conn_ != nullptr) xcb_disconnect(conn_);
    }

    xcb_window_t make_window() {
        const xcb_window_t window = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        // Requests wait in a client-side buffer until they are flushed. The window is never
        // mapped, as owning a selection does not need it to be visible.
        xcb_flush(conn_);
        return window;
    }

    void own(const std::string& selection, xcb_window_t owner) {
        // The reply is allocated with malloc and belongs to the caller, hence the free deleter.
        // The 0 for only_if_exists lets a fresh server create the atom.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(conn_,
                                  xcb_intern_atom(conn_, 0, static_cast<uint16_t>(selection.size()),
                                                  selection.data()),
                                  nullptr),
            &std::free);
        ASSERT_NE(atom, nullptr);
        xcb_set_selection_owner(conn_, owner, atom->atom, XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }

    test::TestXvfb xvfb_{320, 240};
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
};

TEST_F(CompositingManagerTest, BareScreenHasNone) {
    auto running = compositing_manager_running(conn_, window_);
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(*running);
}

TEST_F(CompositingManagerTest, FollowsTheSelectionOwnerOnEveryCall) {
    // The manager gets its own window, so that it can be destroyed while the queried window lives
    // on.
    const xcb_window_t manager = make_window();
    own("_NET_WM_CM_S0", manager);
    auto running = compositing_manager_running(conn_, window_);
    ASSERT_TRUE(running) << running.error();
    EXPECT_TRUE(*running);

    // The manager quits: its window goes, and the selection with it.
    xcb_destroy_window(conn_, manager);
    // The X server itself clears the owner of a selection when the owning window is destroyed, so
    // no explicit release is needed.
    xcb_flush(conn_);
    running = compositing_manager_running(conn_, window_);
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(*running);
}

TEST_F(CompositingManagerTest, OnlyTheWindowsOwnScreenCounts) {
    // Neither another screen's number nor the name without a number may count as a match for
    // screen 0.
    own("_NET_WM_CM_S1", make_window());
    own("_NET_WM_CM_S", make_window());
    auto running = compositing_manager_running(conn_, window_);
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(*running);
}

TEST_F(CompositingManagerTest, UnknownWindowIsAnError) {
    const xcb_window_t gone = make_window();
    xcb_destroy_window(conn_, gone);
    xcb_flush(conn_);
    auto running = compositing_manager_running(conn_, gone);
    ASSERT_FALSE(running);
    // GetGeometry takes any drawable, so a missing window is a BadDrawable.
    EXPECT_EQ(running.error(), "cannot find the window's screen: X error 9");
}

TEST(CompositingManager, NoConnectionIsAnError) {
    // No fixture is used, as this case must be refused without any X server.
    auto running = compositing_manager_running(nullptr, 1);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), "no usable X connection");
}

}  // namespace
}  // namespace zelvio
