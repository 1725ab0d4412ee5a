#pragma once

#include <gtest/gtest.h> // before the X headers, whose macros clash with its names

// The instrument's views made and attached through the VST3 interfaces directly, as a host of
// this test's own does it: its own top-level windows, frames and run loops, while the instances
// play through the framework's host.

#include "plugin/HostedBundle.h"

namespace kestrun::test
{
/** The framework's key class, named before Xlib's headers make KeyPress an event type. */
using HostKey = juce::KeyPress;
} // namespace kestrun::test

#include "plugin/window/EditorWindows.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::test
{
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

    /** The keys that reached the host's window, as its own shortcuts would see them. */
    bool keyPressed (const HostKey& key) override
    {
        keysReceived.push_back (key);
        return true;
    }

    std::vector<HostKey> keysReceived;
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

    /** Loads the instance through the framework's host and makes its edit controller through the
        factory of the bundle's module, connected to the same component; what failed, or nothing. */
    std::string create (Steinberg::IPluginFactory& factory)
    {
        juce::String error;
        plugin = loadBundle (error, bundleToHost());
        if (plugin == nullptr)
            return error.toStdString();
        plugin->prepareToPlay (48000.0, hostBlockSize);

        struct ComponentOf final : juce::ExtensionsVisitor
        {
            Steinberg::Vst::IComponent* component = nullptr;
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        } visitor;
        plugin->getExtensions (visitor);
        if (visitor.component == nullptr)
            return "the hosted instance has no VST3 component";

        Steinberg::TUID controllerClass {};
        if (visitor.component->getControllerClassId (controllerClass) != kResultTrue
            || factory.createInstance (controllerClass, Steinberg::Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultTrue)
            return "no edit controller";
        if (controller->initialize (nullptr) != kResultTrue)
            return "the edit controller did not initialise";
        if (visitor.component->queryInterface (Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentConnection)) != kResultTrue
            || controller->queryInterface (Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerConnection)) != kResultTrue
            || controllerConnection->connect (componentConnection) != kResultTrue)
            return "the edit controller and the component could not be connected";
        return {};
    }

    /** Closes the view if it is open, then lets the controller and the instance go. */
    void destroy()
    {
        if (isOpen())
            close (Farewell::removedThenFrameCleared);
        if (controllerConnection != nullptr)
        {
            controllerConnection->disconnect (componentConnection);
            controllerConnection->release();
            controllerConnection = nullptr;
        }
        if (componentConnection != nullptr)
        {
            componentConnection->release();
            componentConnection = nullptr;
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
            controller = nullptr;
        }
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    /** Opens the view in a new window of the host's, at half its size (so that every window has
        a place on the screen of its own) or at its full size. */
    void open (HostRunLoop* sharedRunLoop, bool fullSize = false)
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
        Steinberg::ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultTrue);
        if (! fullSize)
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

/** The bundle's module, opened as a host opens it, and its factory. The framework's host has the
    same module loaded for the instances it plays, so both share one copy of its code and state. */
class BundleModule
{
public:
    BundleModule()
    {
        const auto bundle = juce::File (bundleToHost());
        handle = dlopen (bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so").getFullPathName().toRawUTF8(),
                         RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }
        using GetFactory = Steinberg::IPluginFactory* (*) ();
        if (auto* getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
        if (factory == nullptr)
            error = "the module gives no factory";
    }

    ~BundleModule()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
            dlclose (handle);
    }

    BundleModule (const BundleModule&) = delete;
    BundleModule& operator= (const BundleModule&) = delete;

    Steinberg::IPluginFactory* factory = nullptr;
    std::string error;

private:
    void* handle = nullptr;
};
} // namespace kestrun::test
