// Site survey into /tmp/site_survey.
#include "wireless/wireless.h"

int site_survey_main(int, char **) { return 0; }
