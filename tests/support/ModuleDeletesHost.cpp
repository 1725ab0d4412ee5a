// A host of the VST3 bundle on the plug-in interfaces alone, as a host that closes a project on
// worker threads: for each round it builds two instances (a component and a controller each,
// connected, set up, active and processing a few blocks) on this thread, then deletes both at
// once on two threads of its own, each instance's parts in the order a host lets go of them. They
// are the module's last instances, so one of the two deletes ends the plug-in's framework and its
// message thread while the other may still be deleting. Odd rounds let go of the controllers
// first.
//
//   kestrun_module_deletes_host <bundle> <rounds>
//
// Prints "round N" after each round and "done" at the end; the module's own messages (standard
// error) pass through. Exits 0 when every step answered as a host expects, 1 otherwise.

// The interfaces' identifiers are defined here, in the one unit of the program.
#define INIT_CLASS_IID
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/base/funknown.cpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

using namespace Steinberg;

namespace
{
bool failed = false;

void check (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "host: %s failed\n", what);
        failed = true;
    }
}

template <typename Interface>
Interface* query (FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (found);
}

struct Instance
{
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

constexpr int blockSize = 256;

Instance build (IPluginFactory& factory, const TUID componentClass)
{
    Instance instance;
    void* made = nullptr;
    check (factory.createInstance (componentClass, Vst::IComponent::iid, &made) == kResultOk && made != nullptr, "createInstance (component)");
    instance.component = static_cast<Vst::IComponent*> (made);
    if (instance.component == nullptr)
        return instance;
    check (instance.component->initialize (nullptr) == kResultOk, "IComponent::initialize");

    TUID controllerClass {};
    check (instance.component->getControllerClassId (controllerClass) == kResultOk, "getControllerClassId");
    made = nullptr;
    check (factory.createInstance (controllerClass, Vst::IEditController::iid, &made) == kResultOk && made != nullptr, "createInstance (controller)");
    instance.controller = static_cast<Vst::IEditController*> (made);
    if (instance.controller != nullptr)
        check (instance.controller->initialize (nullptr) == kResultOk, "IEditController::initialize");

    instance.componentPoint = query<Vst::IConnectionPoint> (instance.component);
    instance.controllerPoint = query<Vst::IConnectionPoint> (instance.controller);
    if (instance.componentPoint != nullptr && instance.controllerPoint != nullptr)
    {
        instance.componentPoint->connect (instance.controllerPoint);
        instance.controllerPoint->connect (instance.componentPoint);
    }

    instance.processor = query<Vst::IAudioProcessor> (instance.component);
    check (instance.processor != nullptr, "IAudioProcessor");
    if (instance.processor == nullptr)
        return instance;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    check (instance.processor->setupProcessing (setup) == kResultOk, "setupProcessing");
    instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    check (instance.component->setActive (true) == kResultOk, "setActive (true)");
    instance.processor->setProcessing (true);

    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    Vst::AudioBusBuffers output {};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numOutputs = 1;
    data.outputs = &output;
    for (int block = 0; block < 4; ++block)
        check (instance.processor->process (data) == kResultOk, "process");
    return instance;
}

/** Lets go of an instance as a host closing it does; the controller first or last. */
void remove (Instance& instance, bool controllerFirst, std::atomic<int>& atTheEnd)
{
    if (instance.processor != nullptr)
    {
        instance.processor->setProcessing (false);
        instance.component->setActive (false);
    }
    if (instance.componentPoint != nullptr && instance.controllerPoint != nullptr)
    {
        instance.componentPoint->disconnect (instance.controllerPoint);
        instance.controllerPoint->disconnect (instance.componentPoint);
    }
    for (FUnknown* reference : { static_cast<FUnknown*> (instance.componentPoint), static_cast<FUnknown*> (instance.controllerPoint),
                                 static_cast<FUnknown*> (instance.processor) })
        if (reference != nullptr)
            reference->release();
    if (instance.controller != nullptr)
        instance.controller->terminate();
    if (instance.component != nullptr)
        instance.component->terminate();

    // Both threads let go of their last references together.
    ++atTheEnd;
    while (atTheEnd.load() < 2)
        std::this_thread::yield();

    FUnknown* parts[2] = { instance.component, instance.controller };
    if (controllerFirst)
        std::swap (parts[0], parts[1]);
    for (auto* part : parts)
        if (part != nullptr)
            part->release();
    instance = {};
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <bundle> <rounds>\n", argv[0]);
        return 2;
    }
    std::string bundle = argv[1];
    const auto name = bundle.substr (bundle.find_last_of ('/') + 1);
    const auto library = bundle + "/Contents/x86_64-linux/" + name.substr (0, name.rfind (".vst3")) + ".so";
    void* module = ::dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "host: %s\n", ::dlerror());
        return 2;
    }
    using Entry = bool (*) (void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<Entry> (::dlsym (module, "ModuleEntry"));
    const auto exit = reinterpret_cast<Exit> (::dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (::dlsym (module, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (module))
    {
        std::fprintf (stderr, "host: the module's entry points are missing or failed\n");
        return 2;
    }

    auto* factory = getFactory();
    TUID componentClass {};
    bool found = false;
    for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentClass, info.cid, sizeof (TUID));
            found = true;
        }
    }
    if (! found)
    {
        std::fprintf (stderr, "host: the factory offers no audio module\n");
        return 2;
    }

    const int rounds = std::atoi (argv[2]);
    for (int round = 0; round < rounds; ++round)
    {
        Instance instances[2] = { build (*factory, componentClass), build (*factory, componentClass) };
        std::atomic<int> atTheEnd { 0 };
        const bool controllerFirst = round % 2 == 1;
        std::thread first ([&] { remove (instances[0], controllerFirst, atTheEnd); });
        std::thread second ([&] { remove (instances[1], controllerFirst, atTheEnd); });
        first.join();
        second.join();
        std::printf ("round %d\n", round);
        std::fflush (stdout);
    }

    factory->release();
    check (exit(), "ModuleExit");
    std::printf ("done\n");
    std::fflush (stdout);
    return failed ? 1 : 0;
}
