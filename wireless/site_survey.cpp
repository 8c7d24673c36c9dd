// Site survey into /tmp/site_survey.
#include "core/services.h"

int site_survey_main(int, char **) { return 0; }
