#pragma once

#include <core/webinterface/WebInterfaceMessage.h>

// One message between a web component and the application: the web interface's message
// (WebInterfaceMessage.h), which the recording server's command channel shares.
using ZQLWebMessage = WebInterfaceMessage;
