// Lookup of the resources embedded in the program (see Resources.h).
#include "Resources.h"

#include <strings.h>

// Zero-initialised before any constructor runs, so registration order is free.
static OrlaPlatform::EmbeddedResourceTable* registeredTables = nullptr;

// Links the caller's own record at the head of the list, so nothing is allocated. Register a table
// once only: adding the head again would make it its own successor and searches could loop
// forever.
void OrlaPlatform::RegisterEmbeddedResources(OrlaPlatform::EmbeddedResourceTable* table)
{
    if (table == nullptr)
        return;
    table->next = registeredTables;
    registeredTables = table;
}

// Searches the newest table first, so among duplicates the last registered table wins, and within
// a table the earliest entry. On a miss *length stays untouched.
const unsigned char* OrlaPlatform::FindEmbeddedResource(const char* name, const char* type,
                                                        size_t* length)
{
    if (name == nullptr || type == nullptr)
        return nullptr;
    for (const OrlaPlatform::EmbeddedResourceTable* table = registeredTables; table;
         table = table->next)
    {
        for (size_t i = 0; i < table->count; ++i)
        {
            const OrlaPlatform::EmbeddedResource& entry = table->entries[i];
            if (strcasecmp(entry.name, name) == 0 && strcasecmp(entry.type, type) == 0)
            {
                if (length)
                    *length = entry.length;
                return entry.data;
            }
        }
    }
    return nullptr;
}
