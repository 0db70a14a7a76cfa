// The engine's version: kvctl.dll's version resource, and what KVClean reports as the engine's version.
#pragma once

#define KV_VERSION 5, 2, 0, 1
#define KV_VERSION_TEXT "5.2.0.1"
