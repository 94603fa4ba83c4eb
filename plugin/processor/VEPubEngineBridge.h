/*
 * Declares the bridge with VEPub, VEParameter and the adapter class only named, so code that
 * includes this header does not depend on the engine's own. The bridge owns both the engine and
 * the adapters that refer to it, and loadInstrument is where the two are brought into step.
 */
#pragma once

#include "IEngineBridge.h"

#include <memory>
#include <vector>

namespace VombrixEngine
{
class VEPub;
class VEParameter;
} // namespace VombrixEngine

// The engine bridge over one VEPub, which it owns. Every engine parameter is offered through an
// adapter made when the instrument is loaded.
class VEPubEngineBridge final : public IEngineBridge
{
public:
    VEPubEngineBridge();
    ~VEPubEngineBridge() override;
    VEPubEngineBridge(const VEPubEngineBridge&) = delete;
    VEPubEngineBridge& operator=(const VEPubEngineBridge&) = delete;

    void setBlobAccessAdapterDelegate(VombrixEngine::IBlobAccess* source) override;
    bool initialiseFromBlobFile(const std::string& path) override;
    bool loadContent() override;
    std::vector<std::string> getInstrumentNames() override;
    bool loadInstrument(const std::string& name) override;
    void startStreamingSampleData(bool wait) override;
    std::vector<std::string> getMissingSamples() override;
    std::vector<std::string> getUnreadableFiles() override;
    void setSampleRate(float rate) override;
    void setAudioOutputBuffers(float** channels, const int* channelCounts) override;
    void startAudio() override;
    int getMinBlockSize() override;
    int getMaxBlockSize() override;
    const KeyboardState* getKeyboardState() override;
    void setOfflineRenderingMode(bool offline) override;
    void syncToHostTransport(const EngineTransport& transport) override;
    void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2, float transpose) override;
    void renderVoices(int offset, int count) override;
    void renderEffects(int count) override;
    const std::map<int, IEngineParameter*>& getParamsByIndex() override;
    bool setMidiCCAssignment(int controller, const char* path) override;
    bool internalParamChangeOccurred() override;

    // The reference lasts as long as the bridge. An instrument loaded directly through it would
    // bypass the rebuilding of the adapters, so loads go through loadInstrument.
    VombrixEngine::VEPub& getVEPub() noexcept { return *engine; }

private:
    class Parameter;

    // Declared before the adapters so that it is destroyed after them: each adapter holds a
    // reference to it.
    std::unique_ptr<VombrixEngine::VEPub> engine;
    std::vector<std::unique_ptr<Parameter>> adapters;
    // Owns nothing; each pointer leads to an object held in adapters.
    std::map<int, IEngineParameter*> parameters;
};
