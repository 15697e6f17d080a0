export { ApprovalCard, type ApprovalCardProps } from './ApprovalCard';
export { AskCard, type AskCardProps } from './AskCard';
export { AskOption, type AskOptionProps } from './AskOption';
export { acceptPhrase, answerLabel, limitNotice, resetTimeText } from './cardText';
export { ConnectCard, type ConnectCardProps } from './ConnectCard';
export { ErrorCard, type ErrorCardProps } from './ErrorCard';
