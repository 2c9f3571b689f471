#pragma once

class AudioEndpoint;
class ZqEngine;

// The loaded module that fills the role "com.brellix.app.AudioEndpoint", as an AudioEndpoint;
// null without engine, when no loaded module fills the role, or when that module is no
// AudioEndpoint.
AudioEndpoint* GetAudioEndpointModule(ZqEngine* engine);
