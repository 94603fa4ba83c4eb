// The VST3 entry point: JUCE's plug-in factory behind one of ours, which hands the host every
// audio processor it makes behind a BlockSplittingComponent, and every edit controller behind a
// ProgramChangeController. JUCE's own entry is compiled under
// another name (see plugin/CMakeLists.txt); everything but createInstance goes to it unchanged,
// its reference count included.
#include "BlockSplittingComponent.h"
#include "ProgramChangeController.h"

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API tromlekJuceGetPluginFactory();

namespace
{
class BlockSplittingFactory final : public IPluginFactory3
{
public:
    // The factory JUCE handed out last, holding the reference the host's call took.
    void use(IPluginFactory* factory) noexcept { juceFactory = factory; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        const bool ours = FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
                          FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
                          FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
                          FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid);
        if (!ours)
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return juceFactory->addRef(); }
    uint32 PLUGIN_API release() override { return juceFactory->release(); }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        return juceFactory->getFactoryInfo(info);
    }
    int32 PLUGIN_API countClasses() override { return juceFactory->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        return juceFactory->getClassInfo(index, info);
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        const tresult created = juceFactory->createInstance(cid, iid, obj);
        const tresult component = BlockSplittingComponent::wrapCreated(created, iid, obj);
        return ProgramChangeController::wrapCreated(component, iid, obj);
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return asFactory2() != nullptr ? asFactory2()->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return asFactory3() != nullptr ? asFactory3()->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        return asFactory3() != nullptr ? asFactory3()->setHostContext(context) : kNotImplemented;
    }

private:
    // JUCE's factory offers all three versions; a cast keeps the reference count as it is.
    IPluginFactory2* asFactory2() noexcept { return dynamic_cast<IPluginFactory2*>(juceFactory); }
    IPluginFactory3* asFactory3() noexcept { return dynamic_cast<IPluginFactory3*>(juceFactory); }

    IPluginFactory* juceFactory = nullptr;
};

BlockSplittingFactory factory;
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    auto* juceFactory = tromlekJuceGetPluginFactory();
    if (juceFactory == nullptr)
        return nullptr;
    factory.use(juceFactory);
    return &factory;
}
