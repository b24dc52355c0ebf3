#include "shell/VarendalWindowManager.h"
