// The bundle's VST3 factory read through the raw interfaces, as any host sees it first.
#include "PluginBundle.h"
#include "TempHome.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;
using Steinberg::PClassInfo2;
using Steinberg::PFactoryInfo;

// The bundle's shared library, opened with its module entry and closed with its module exit.
class OpenedModule {
public:
    OpenedModule() : handle(dlopen(QUORIN_VST3_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;
        using Entry = bool (*)(void*);
        auto entry = reinterpret_cast<Entry>(dlsym(handle, "ModuleEntry"));
        entered = entry != nullptr && entry(handle);
        factoryFunction = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    }

    ~OpenedModule()
    {
        if (handle == nullptr)
            return;
        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit")))
                exit();
        dlclose(handle);
    }

    OpenedModule(const OpenedModule&) = delete;
    OpenedModule& operator=(const OpenedModule&) = delete;

    bool ready() const { return entered && factoryFunction != nullptr; }
    IPluginFactory* factory() const { return factoryFunction(); }

private:
    void* handle;
    bool entered = false;
    IPluginFactory* (*factoryFunction)() = nullptr;
};

TEST(Vst3Factory, NamesTheVendorAndTwoClassesWithTheirCategoriesAndVersion)
{
    quorin_test::TempHome home;
    OpenedModule module;
    ASSERT_TRUE(module.ready()) << dlerror();
    IPluginFactory* factory = module.factory();
    ASSERT_NE(factory, nullptr);

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), Steinberg::kResultOk);
    EXPECT_STREQ(info.vendor, "Orvelant");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16); // Unicode only

    // This framework version registers the processor component and the edit controller only.
    ASSERT_EQ(factory->countClasses(), 2);
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)),
              Steinberg::kResultOk);
    const char* categories[] = {"Audio Module Class", "Component Controller Class"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        PClassInfo2 classInfo{};
        ASSERT_EQ(factory2->getClassInfo2(i, &classInfo), Steinberg::kResultOk);
        EXPECT_STREQ(classInfo.name, "Orvelant Vimra");
        EXPECT_STREQ(classInfo.category, categories[i]);
        EXPECT_STREQ(classInfo.subCategories, "Fx|Generator");
        EXPECT_STREQ(classInfo.vendor, "Orvelant");
        EXPECT_STREQ(classInfo.version, "1.0.1");
    }
    factory2->release();
    factory->release();
}

TEST(Vst3Factory, TheModuleLoadsMakesAProcessorAndUnloadsTwentyTimes)
{
    // Each round really unloads the library: nothing else holds it, so its statics go with it, and
    // whatever a round left on the heap would show as a leak.
    quorin_test::TempHome home;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        OpenedModule module;
        ASSERT_TRUE(module.ready());
        IPluginFactory* factory = module.factory();
        ASSERT_NE(factory, nullptr);
        Steinberg::PClassInfo componentClass{};
        ASSERT_EQ(factory->getClassInfo(0, &componentClass), Steinberg::kResultOk);
        Steinberg::Vst::IComponent* component = nullptr;
        ASSERT_EQ(factory->createInstance(componentClass.cid, Steinberg::Vst::IComponent::iid,
                                          reinterpret_cast<void**>(&component)),
                  Steinberg::kResultOk);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->getBusCount(Steinberg::Vst::kAudio, Steinberg::Vst::kInput), 1);
        EXPECT_EQ(component->getBusCount(Steinberg::Vst::kAudio, Steinberg::Vst::kOutput), 1);
        component->release();
        factory->release();
    }
    // Every round constructed the processor, which logs its creation.
    const auto log = home.folder().getChildFile(".config/Orvelant/Orvelant Vimra/Log.txt").loadFileAsString();
    EXPECT_EQ(juce::StringArray::fromLines(log.trim()).size(), 20);
}

} // namespace
