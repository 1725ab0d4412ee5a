// What a VST3 host sees of the instrument's programs and class descriptions, read straight through the
// module's own entry points. JUCE's VST3PluginFormat reads programs only through a program-change
// parameter, which the wrapper adds for two or more programs, so it cannot see our single program.
//
// The interface IDs used here (IPluginFactory2::iid, IUnitInfo::iid, ...) are defined once, by JUCE's
// VST3 hosting code inside kestrun_juce.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

/** The shared object inside the built bundle, where a Linux host looks for it. */
juce::File builtSharedObject()
{
    const juce::File bundle (KESTRUN_VST3_BUNDLE);
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

/** A fixed-size, possibly unterminated ASCII field of a class description. */
template <size_t size>
std::string textOf (const char8 (&field)[size])
{
    return { field, static_cast<size_t> (std::find (field, field + size, '\0') - field) };
}

std::string textOf (const Vst::String128& field)
{
    const auto* end = std::find (field, field + 128, u'\0');
    using Utf16 = juce::CharPointer_UTF16::CharType;
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const Utf16*> (field)),
                         juce::CharPointer_UTF16 (reinterpret_cast<const Utf16*> (end)))
               .toStdString();
}

/** The module opened and entered the way a Linux VST3 host does it; everything is undone on destruction.
    Opening a module the process has already loaded (JUCE's hosting keeps its modules open) gives the same
    handle: ModuleEntry/ModuleExit count their calls and the factory is reference counted, so each user
    only has to balance its own calls. */
class Vst3Module
{
public:
    explicit Vst3Module (const juce::File& sharedObject)
    {
        handle = dlopen (sharedObject.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }

        using EntryFunction = bool (*) (void*);
        using FactoryFunction = IPluginFactory* (*)();
        const auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
        exitModule = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit"));
        const auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));

        if (entry == nullptr || exitModule == nullptr || getFactory == nullptr)
        {
            error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
            return;
        }

        entered = entry (handle);

        if (! entered)
        {
            error = "ModuleEntry failed";
            return;
        }

        // GetPluginFactory hands out a reference the caller owns.
        factory = owned (getFactory());

        if (factory == nullptr)
            error = "GetPluginFactory returned nothing";
    }

    ~Vst3Module()
    {
        factory.reset();

        if (entered)
            exitModule();

        if (handle != nullptr)
            dlclose (handle);
    }

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    bool isOpen() const { return factory != nullptr; }
    const std::string& getError() const { return error; }

    /** Every class the factory registers, or nothing if it lacks IPluginFactory2. */
    std::vector<PClassInfo2> classes() const
    {
        std::vector<PClassInfo2> result;
        FUnknownPtr<IPluginFactory2> factory2 (factory);

        if (factory2 == nullptr)
            return result;

        for (int32 i = 0; i < factory2->countClasses(); ++i)
        {
            PClassInfo2 info;

            if (factory2->getClassInfo2 (i, &info) == kResultOk)
                result.push_back (info);
        }

        return result;
    }

    template <typename Interface>
    IPtr<Interface> create (const TUID classId) const
    {
        void* object = nullptr;

        if (factory->createInstance (classId, Interface::iid, &object) != kResultOk)
            return {};

        return owned (static_cast<Interface*> (object));
    }

private:
    using ExitFunction = bool (*)();

    void* handle = nullptr;
    ExitFunction exitModule = nullptr;
    bool entered = false;
    IPtr<IPluginFactory> factory;
    std::string error;
};

/** The classes of one category; a host expects exactly one audio module and one controller. */
std::vector<PClassInfo2> classesOf (const std::vector<PClassInfo2>& all, const char* category)
{
    std::vector<PClassInfo2> result;
    std::copy_if (all.begin(), all.end(), std::back_inserter (result),
                  [category] (const PClassInfo2& info) { return textOf (info.category) == category; });
    return result;
}

/** A component and the edit controller it names, initialised and connected to each other as a host
    does before it reads units and programs; torn down in reverse order. */
class ConnectedInstrument
{
public:
    ConnectedInstrument (const Vst3Module& module, const TUID componentClass)
        : error (setUp (module, componentClass))
    {
    }

    ~ConnectedInstrument()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }

        if (controllerInitialised)
            controller->terminate();

        if (componentInitialised)
            component->terminate();
    }

    ConnectedInstrument (const ConnectedInstrument&) = delete;
    ConnectedInstrument& operator= (const ConnectedInstrument&) = delete;

    bool isReady() const { return error.empty(); }
    const std::string& getError() const { return error; }
    const TUID& getControllerClass() const { return controllerClass; }
    Vst::IEditController* getController() const { return controller; }

private:
    /** Returns what went wrong, or nothing. */
    std::string setUp (const Vst3Module& module, const TUID componentClass)
    {
        component = module.create<Vst::IComponent> (componentClass);

        if (component == nullptr || component->initialize (nullptr) != kResultOk)
            return "the component could not be created and initialised";

        componentInitialised = true;

        if (component->getControllerClassId (controllerClass) != kResultOk)
            return "the component names no controller class";

        controller = module.create<Vst::IEditController> (controllerClass);

        if (controller == nullptr || controller->initialize (nullptr) != kResultOk)
            return "the controller could not be created and initialised";

        controllerInitialised = true;
        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);

        if (componentPoint == nullptr || controllerPoint == nullptr)
            return "component and controller cannot be connected";

        if (componentPoint->connect (controllerPoint) != kResultOk
            || controllerPoint->connect (componentPoint) != kResultOk)
            return "connecting component and controller failed";

        return {};
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    TUID controllerClass {};
    bool componentInitialised = false, controllerInitialised = false;
    const std::string error; // last: setUp fills in the members above
};

TEST (Vst3ProgramList, FactoryDescribesOneInstrumentClass)
{
    const Vst3Module module (builtSharedObject());
    ASSERT_TRUE (module.isOpen()) << module.getError();

    const auto all = module.classes();
    ASSERT_FALSE (all.empty()) << "the factory has no IPluginFactory2 class descriptions";

    const auto instruments = classesOf (all, kVstAudioEffectClass);
    ASSERT_EQ (instruments.size(), 1u);
    EXPECT_EQ (classesOf (all, kVstComponentControllerClass).size(), 1u);

    const auto& instrument = instruments.front();
    EXPECT_EQ (textOf (instrument.name), "TARVEN Kestrun");
    EXPECT_EQ (textOf (instrument.vendor), "TARVEN");
    EXPECT_EQ (textOf (instrument.version), "1.5.0");
    EXPECT_EQ (textOf (instrument.subCategories), "Instrument|Synth");
}

TEST (Vst3ProgramList, ControllerListsOneProgramNamedNone)
{
    const Vst3Module module (builtSharedObject());
    ASSERT_TRUE (module.isOpen()) << module.getError();

    const auto all = module.classes();
    const auto instruments = classesOf (all, kVstAudioEffectClass);
    const auto controllers = classesOf (all, kVstComponentControllerClass);
    ASSERT_EQ (instruments.size(), 1u);
    ASSERT_EQ (controllers.size(), 1u);

    const ConnectedInstrument instrument (module, instruments.front().cid);
    ASSERT_TRUE (instrument.isReady()) << instrument.getError();

    // The controller a host creates is the one the component names.
    EXPECT_EQ (std::memcmp (instrument.getControllerClass(), controllers.front().cid, sizeof (TUID)), 0);

    FUnknownPtr<Vst::IUnitInfo> units (instrument.getController());
    ASSERT_NE (units.get(), nullptr) << "the controller has no IUnitInfo";
    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.programCount, 1);

    // The root unit carries the list: that is where a host looks for the unit's programs.
    Vst::UnitInfo root {};
    ASSERT_EQ (units->getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (root.id, Vst::kRootUnitId);
    EXPECT_EQ (root.programListId, list.id);

    Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (textOf (name), "None");
}
} // namespace
