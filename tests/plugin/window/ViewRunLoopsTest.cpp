// Hosts do not all hand over their run loop the way the framework's own host does: some give each
// view a run loop of its own, some clear a view's frame before they remove it, some release a view
// they never removed. Here the instrument's views are made and attached through the VST3
// interfaces directly, with a frame and run loops of this test's own, while the instances play
// through the framework's host; every open editor must keep following its instance, and a run loop
// whose views are gone (removed, even if the host still holds them, or released) must be left with
// nothing registered in it.

#include <gtest/gtest.h> // before the X headers, whose macros clash with its names

#include "plugin/window/HostedViews.h"
#include "support/Watchdog.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kestrun
{
namespace
{
using namespace test;

struct HostCase
{
    const char* name;
    bool runLoopPerView;
    Farewell farewell;
};

class ViewsInAHostOfItsOwn : public ::testing::Test
{
protected:
    static constexpr int instanceCount = 2;

    static void SetUpTestSuite()
    {
        juce::Desktop::getInstance().getDisplays(); // opens the host's X connection
        ignoreXErrors();
        instances = new std::array<Instance, instanceCount>();
        module = new BundleModule();
        ASSERT_NE (module->factory, nullptr) << module->error;
        for (int i = 0; i < instanceCount; ++i)
        {
            auto& instance = (*instances)[static_cast<size_t> (i)];
            instance.place = { 20 + 940 * i, 20 };
            const auto error = instance.create (*module->factory);
            ASSERT_TRUE (error.empty()) << error;
        }
    }

    static void TearDownTestSuite()
    {
        for (auto& instance : *instances)
            instance.destroy();
        delete instances;
        instances = nullptr;
        delete module;
        module = nullptr;
        ignoreXErrors();
    }

    static std::vector<ShownEditor> openEditors()
    {
        std::vector<ShownEditor> shown;
        for (int i = 0; i < instanceCount; ++i)
            if (auto& instance = (*instances)[static_cast<size_t> (i)]; instance.isOpen())
                shown.push_back ({ std::string (1, static_cast<char> ('A' + i)), instance.plugin.get(), instance.window->getScreenBounds() });
        return shown;
    }

    static std::array<Instance, instanceCount>* instances;
    static BundleModule* module;
};

std::array<Instance, ViewsInAHostOfItsOwn::instanceCount>* ViewsInAHostOfItsOwn::instances = nullptr;
BundleModule* ViewsInAHostOfItsOwn::module = nullptr;

TEST_F (ViewsInAHostOfItsOwn, EveryOpenEditorKeepsFollowingItsInstanceAndNothingStaysInTheRunLoopOfAViewThatWent)
{
    ASSERT_NE (instances, nullptr);
    const HostCase cases[] = {
        { "a run loop per view, the frame cleared after the view is removed", true, Farewell::removedThenFrameCleared },
        { "a run loop per view, the frame cleared before the view is removed", true, Farewell::frameClearedThenRemoved },
        { "one run loop for all views, the frame cleared before the view is removed", false, Farewell::frameClearedThenRemoved },
        { "one run loop for all views, views released without being removed", false, Farewell::releasedWhileAttached },
    };
    constexpr int a = 0, b = 1;
    const std::vector<Move> moves { open (a), open (b), close (b), open (b), close (a), close (b) };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostRunLoop sharedRunLoop;
        // Run loops of views that went, which the host no longer serves.
        std::vector<std::unique_ptr<HostRunLoop>> retired;
        std::string done;
        for (const auto& move : moves)
        {
            auto& instance = (*instances)[static_cast<size_t> (move.instance)];
            done += (done.empty() ? "" : ", ") + describe (move);
            SCOPED_TRACE ("after " + done);
            {
                const Watchdog watchdog (c.name + (": " + describe (move)));
                if (move.opens)
                {
                    instance.open (c.runLoopPerView ? nullptr : &sharedRunLoop);
                }
                else
                {
                    const auto leftWhenRemoved = instance.close (c.farewell);
                    // A host may hold a removed view a while before releasing it: the view lets
                    // go of its run loop when removed. A shared run loop goes on serving the views
                    // still open.
                    if (leftWhenRemoved.has_value() && (c.runLoopPerView || openEditors().empty()))
                    {
                        EXPECT_EQ (*leftWhenRemoved, 0u) << "the plug-in still waits on the run loop of a view that was removed";
                    }
                    if (instance.ownRunLoop != nullptr)
                    {
                        EXPECT_EQ (instance.ownRunLoop->registrations(), 0u) << "the plug-in still waits on the run loop of a view that went";
                        instance.ownRunLoop->stopServing();
                        retired.push_back (std::move (instance.ownRunLoop));
                    }
                }
            }
            ASSERT_FALSE (HasFatalFailure());

            for (const auto& stuck : editorsThatDoNotFollow (openEditors()))
                ADD_FAILURE() << "the editor of " << stuck << " no longer shows what its instance plays";
        }
        EXPECT_EQ (sharedRunLoop.registrations(), 0u) << "the plug-in still waits on the run loop after every view went";
    }
}
} // namespace
} // namespace kestrun
