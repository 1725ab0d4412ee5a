// Hosts do not all hand over their run loop the way the framework's own host does: some give each
// view a run loop of its own, some clear a view's frame before they remove it, some release a view
// they never removed. Here the instrument's views are made and attached through the VST3
// interfaces directly, with a frame and run loops of this test's own, while the instances play
// through the framework's host; every open editor must keep following its instance, and a run loop
// whose views are gone (removed, even if the host still holds them, or released) must be left with
// nothing registered in it.

#include <gtest/gtest.h> // before the X headers, whose macros clash with its names

#include "plugin/HostedBundle.h"
#include "plugin/window/EditorWindows.h"
#include "support/Watchdog.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrun
{
namespace
{
using namespace test;
using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kResultFalse;
using Steinberg::kResultTrue;
using Steinberg::tresult;

// The interfaces have no virtual destructors: objects are never deleted through them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

/** A host's run loop: serves the descriptors the plug-in registers through the host's own event
    loop, until the host stops running it. Owned by the host, so counting references is moot. */
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    HostRunLoop() = default;
    ~HostRunLoop() { stopServing(); }

    tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        auto& handlers = handlersByDescriptor[fd];
        if (handlers.empty())
            juce::LinuxEventLoop::registerFdCallback (fd, [this] (int ready)
                                                      {
                                                          // A handler may change the registrations while it runs.
                                                          const auto waiting = handlersByDescriptor[ready];
                                                          for (auto* h : waiting)
                                                              h->onFDIsSet (ready);
                                                      });
        handlers.push_back (handler);
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        for (auto entry = handlersByDescriptor.begin(); entry != handlersByDescriptor.end();)
        {
            std::erase (entry->second, handler);
            if (entry->second.empty())
            {
                juce::LinuxEventLoop::unregisterFdCallback (entry->first);
                entry = handlersByDescriptor.erase (entry);
            }
            else
            {
                ++entry;
            }
        }
        return kResultTrue;
    }

    // The instrument waits on descriptors only.
    tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override { return Steinberg::kNotImplemented; }
    tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override { return Steinberg::kNotImplemented; }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }
    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }

    /** How many descriptors the plug-in has registered here. */
    size_t registrations() const
    {
        size_t count = 0;
        for (const auto& [fd, handlers] : handlersByDescriptor)
            count += handlers.size();
        return count;
    }

    /** The host runs this loop no more (its window went); what is registered is no longer served. */
    void stopServing()
    {
        for (const auto& [fd, handlers] : handlersByDescriptor)
            juce::LinuxEventLoop::unregisterFdCallback (fd);
        handlersByDescriptor.clear();
    }

private:
    std::map<int, std::vector<Steinberg::Linux::IEventHandler*>> handlersByDescriptor;
};

/** The host's frame around one view: its window, and the run loop it hands the view. */
class HostFrame final : public Steinberg::IPlugFrame
{
public:
    HostFrame (juce::Component& windowToResize, HostRunLoop& runLoopToHandOver) : window (windowToResize), runLoop (runLoopToHandOver) {}

    tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* size) override
    {
        if (view == nullptr || size == nullptr)
            return kInvalidArgument;
        window.setSize (size->getWidth(), size->getHeight());
        return view->onSize (size);
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }
    tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override
    {
        const auto is = [wanted] (const Steinberg::FUID& other) { return Steinberg::FUnknownPrivate::iidEqual (wanted, other.toTUID()); };
        if (is (Steinberg::Linux::IRunLoop::iid))
        {
            *object = static_cast<Steinberg::Linux::IRunLoop*> (&runLoop);
            return kResultTrue;
        }
        if (is (Steinberg::IPlugFrame::iid) || is (Steinberg::FUnknown::iid))
        {
            *object = static_cast<Steinberg::IPlugFrame*> (this);
            return kResultTrue;
        }
        *object = nullptr;
        return kNoInterface;
    }

private:
    juce::Component& window;
    HostRunLoop& runLoop;
};

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

/** A plain top-level window of the host that a view is attached into. */
class HostWindow final : public juce::Component
{
public:
    explicit HostWindow (juce::Point<int> place)
    {
        setOpaque (true);
        setBounds (place.x, place.y, 200, 100);
        addToDesktop (0);
        setVisible (true);
        ignoreXErrors();
    }
    ~HostWindow() override { removeFromDesktop(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

/** How a host lets a view go. */
enum class Farewell
{
    removedThenFrameCleared,
    frameClearedThenRemoved,
    releasedWhileAttached
};

/** One instance: played through the framework's host, while its views come from an edit
    controller of this host's own, connected to the same component. */
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    juce::Point<int> place;

    // While open:
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<HostRunLoop> ownRunLoop;
    std::unique_ptr<HostFrame> frame;
    HostRunLoop* handedOver = nullptr; // the run loop its frame offers: its own or the shared one
    Steinberg::IPlugView* view = nullptr;

    bool isOpen() const { return view != nullptr; }

    void open (HostRunLoop* sharedRunLoop)
    {
        view = controller->createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        window = std::make_unique<HostWindow> (place);
        if (sharedRunLoop == nullptr)
            ownRunLoop = std::make_unique<HostRunLoop>();
        handedOver = sharedRunLoop != nullptr ? sharedRunLoop : ownRunLoop.get();
        frame = std::make_unique<HostFrame> (*window, *handedOver);
        ASSERT_EQ (view->setFrame (frame.get()), kResultTrue);
        ASSERT_EQ (view->attached (window->getPeer()->getNativeHandle(), Steinberg::kPlatformTypeX11EmbedWindowID), kResultTrue);
        // Half its size, so that every window has a place on the screen of its own.
        Steinberg::ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultTrue);
        size = { 0, 0, size.getWidth() / 2, size.getHeight() / 2 };
        view->checkSizeConstraint (&size);
        window->setSize (size.getWidth(), size.getHeight());
        view->onSize (&size);
        ignoreXErrors();
    }

    /** Returns how many descriptors were still registered in the run loop it was handed right
        after the view was removed, before the host released it (nothing if it was never removed). */
    std::optional<size_t> close (Farewell farewell)
    {
        std::optional<size_t> leftWhenRemoved;
        if (farewell == Farewell::frameClearedThenRemoved)
            view->setFrame (nullptr);
        if (farewell != Farewell::releasedWhileAttached)
        {
            view->removed();
            leftWhenRemoved = handedOver->registrations();
        }
        if (farewell == Farewell::removedThenFrameCleared)
            view->setFrame (nullptr);
        view->release();
        view = nullptr;
        handedOver = nullptr;
        frame.reset();
        window.reset();
        ignoreXErrors();
        return leftWhenRemoved;
    }
};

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
        const auto bundle = juce::File (bundleToHost());
        module = dlopen (bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so").getFullPathName().toRawUTF8(),
                         RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        using GetFactory = Steinberg::IPluginFactory* (*) ();
        auto* getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        Steinberg::IPluginFactory* factory = getFactory();
        ASSERT_NE (factory, nullptr);

        for (int i = 0; i < instanceCount; ++i)
        {
            auto& instance = (*instances)[static_cast<size_t> (i)];
            juce::String error;
            instance.plugin = loadBundle (error, bundleToHost());
            ASSERT_NE (instance.plugin, nullptr) << error;
            instance.plugin->prepareToPlay (48000.0, hostBlockSize);
            instance.place = { 20 + 940 * i, 20 };

            struct ComponentOf final : juce::ExtensionsVisitor
            {
                Steinberg::Vst::IComponent* component = nullptr;
                void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            } visitor;
            instance.plugin->getExtensions (visitor);
            ASSERT_NE (visitor.component, nullptr);

            Steinberg::TUID controllerClass {};
            ASSERT_EQ (visitor.component->getControllerClassId (controllerClass), kResultTrue);
            ASSERT_EQ (factory->createInstance (controllerClass, Steinberg::Vst::IEditController::iid, reinterpret_cast<void**> (&instance.controller)), kResultTrue);
            ASSERT_EQ (instance.controller->initialize (nullptr), kResultTrue);
            ASSERT_EQ (visitor.component->queryInterface (Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&instance.componentConnection)), kResultTrue);
            ASSERT_EQ (instance.controller->queryInterface (Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&instance.controllerConnection)), kResultTrue);
            ASSERT_EQ (instance.controllerConnection->connect (instance.componentConnection), kResultTrue);
        }
        factory->release();
    }

    static void TearDownTestSuite()
    {
        for (auto& instance : *instances)
        {
            if (instance.isOpen())
                instance.close (Farewell::removedThenFrameCleared);
            if (instance.controllerConnection != nullptr)
            {
                instance.controllerConnection->disconnect (instance.componentConnection);
                instance.controllerConnection->release();
            }
            if (instance.componentConnection != nullptr)
                instance.componentConnection->release();
            if (instance.controller != nullptr)
            {
                instance.controller->terminate();
                instance.controller->release();
            }
            if (instance.plugin != nullptr)
                instance.plugin->releaseResources();
        }
        delete instances;
        instances = nullptr;
        if (module != nullptr)
            dlclose (module);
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
    static void* module;
};

std::array<Instance, ViewsInAHostOfItsOwn::instanceCount>* ViewsInAHostOfItsOwn::instances = nullptr;
void* ViewsInAHostOfItsOwn::module = nullptr;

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
