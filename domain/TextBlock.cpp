#include "TextBlock.h"

namespace korvath {

TTextBlock DialogueBlock()
{
    TTextBlock block;
    block.Kind = TScriptKind::Dialogue;
    block.First = kDialogueFirst;
    block.Last = kDialogueLast;
    return block;
}

} // namespace korvath
