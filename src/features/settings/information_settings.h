// Build settings of the information pages; each can be replaced at configure time.
#pragma once

// The public repositories of the two dictionary datasets credited on the copyright page.
#ifndef QUOKKA_ECDICT_PROJECT_URL
#define QUOKKA_ECDICT_PROJECT_URL "https://github.com/skywind3000/ECDICT"
#endif
#ifndef QUOKKA_MEADOW_PROJECT_URL
#define QUOKKA_MEADOW_PROJECT_URL "https://github.com/word-meadow/word-meadow"
#endif

// The national filing registry's public website, opened from the filing page.
#ifndef QUOKKA_FILING_REGISTRY_URL
#define QUOKKA_FILING_REGISTRY_URL "https://beian.miit.gov.cn/"
#endif
