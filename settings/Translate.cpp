/*
 * Looks the text up through Qt and returns it as UTF-8.
 */
#include "settings/Translate.h"

#include <QCoreApplication>

std::string TrText(const char* context, const char* source, const char* disambiguation, int n)
{
    return QCoreApplication::translate(context, source, disambiguation, n).toStdString();
}
