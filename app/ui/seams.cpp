// The seams have signals: their meta-objects are made with this file.
#include "ui/seams.h"
