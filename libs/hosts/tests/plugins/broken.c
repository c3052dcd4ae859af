/* Modules that a host must refuse, one per build of this file. Their entry's
   init meets the fate VELMORA_CLAP_INIT_FATE names (fates.h). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clap/abi.h"

#if defined(BROKEN_NO_ENTRY)
/* Exports a module whose shape depends on the macro it is built with: under BROKEN_NO_ENTRY this
   integer is the only symbol, so a host finds no clap_entry. In the other builds init meets the
   fate before it answers, so a fate that hangs or ends the process comes ahead of any return
   value. */
__attribute__((visibility("default"))) int velmora_not_a_plugin = 1;
#else

#include "fates.h"

#if defined(BROKEN_DUPLICATE)
static const char* const features[] = {"audio-effect", NULL};
/* Carries the id of the gain in test_plugins.c with another name, vendor and version, so a host
   that scans both modules meets one id twice. */
static const clap_plugin_descriptor_t descriptor = {
    {1, 2, 10}, "org.velmora.test.gain", "Duplicate Gain", "Elsewhere", NULL, NULL, NULL, "9.9", "", features};
static uint32_t count(const clap_plugin_factory_t* f) {
    (void)f;
    return 1;
}
static const clap_plugin_descriptor_t* describe(const clap_plugin_factory_t* f, uint32_t i) {
    (void)f;
    return i == 0 ? &descriptor : NULL;
}
static const clap_plugin_factory_t factory = {count, describe, NULL};
#endif

static bool entry_init(const char* path) {
    (void)path;
    meet_fate();
#if defined(BROKEN_INIT_FALSE)
    return false;
#else
    return true;
#endif
}

static void entry_deinit(void) {
    const char* path = getenv("VELMORA_CLAP_DEINIT");
    if (!path)
        return;
    FILE* f = fopen(path, "a");
    if (f) {
        fputs("deinit\n", f);
        fclose(f);
    }
}

static const void* entry_factory(const char* id) {
#if defined(BROKEN_DUPLICATE)
    return strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : NULL;
#else
    (void)id;
    /* Init may have succeeded, yet no id yields a factory in these builds. */
    return NULL;
#endif
}

#if defined(BROKEN_OLD_VERSION)
#define VERSION {0, 9, 0}
#else
#define VERSION {1, 2, 10}
#endif

__attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {VERSION, entry_init, entry_deinit,
                                                                                entry_factory};
#endif
