import { ArrowUp, Check, FileUp, MessageCircleQuestionMark, X } from 'lucide-react';
import { useState, type FormEvent, type KeyboardEvent } from 'react';
import { NodeThumb } from '../../core/marks/NodeThumb';
import type { Node } from '../../core/records';
import { askOptions, type AgentQuestion } from '../agentRecords';
import { AskOption } from './AskOption';
import { acceptPhrase, answerLabel } from './cardText';

export interface AskCardProps {
  ask: AgentQuestion;
  nodesById: ReadonlyMap<string, Node>;
  /** This is the question the composer answers now. */
  active: boolean;
  disabled: boolean;
  files: readonly Node[];
  onChooseFiles: () => void;
  onRemoveFile: (id: string) => void;
  onAnswer: (text: string, nodeIds: string[]) => void;
}

/** A question of the agent: open for an answer, or compact once answered or passed by. */
export function AskCard(props: AskCardProps) {
  const { ask, nodesById } = props;
  if (ask.status === 'answered' || !props.active) {
    const chosen = askOptions(ask).find((option) => option.value === ask.answer || option.label === ask.answer);
    const chosenNode = chosen?.node_id ? nodesById.get(chosen.node_id) : undefined;
    return (
      <div className="ask answered">
        <span className="ask-q">{ask.question}</span>
        {ask.status === 'answered' ? (
          <span className="ask-a">
            <Check size={14} aria-hidden="true" />
            {chosenNode && <NodeThumb node={chosenNode} size={24} />}
            {answerLabel(ask) || 'Answered'}
          </span>
        ) : (
          <span className="ask-a muted">Not answered</span>
        )}
      </div>
    );
  }
  return (
    <div className="ask" role="group" aria-label={ask.question}>
      <div className="ask-head">
        <MessageCircleQuestionMark size={15} aria-hidden="true" />
        <strong className="ask-question">{ask.question}</strong>
      </div>
      {ask.kind === 'choice' && <ChoiceAnswer {...props} />}
      {ask.kind === 'text' && <TextAnswer {...props} />}
      {ask.kind === 'files' && <FilesAnswer {...props} />}
    </div>
  );
}

function ChoiceAnswer({ ask, nodesById, disabled, onAnswer }: AskCardProps) {
  const options = askOptions(ask);
  const pictured = options.some((option) => option.node_id !== undefined && option.node_id !== null && nodesById.has(option.node_id));
  return (
    <>
      {pictured ? (
        <div className="ask-grid">
          {options.map((option) => (
            <AskOption
              key={option.value}
              option={option}
              node={(option.node_id && nodesById.get(option.node_id)) || null}
              disabled={disabled}
              onPick={() => onAnswer(option.value, [])}
            />
          ))}
        </div>
      ) : (
        <div className="ask-options">
          {options.map((option) => (
            <button key={option.value} type="button" className="btn small" disabled={disabled} onClick={() => onAnswer(option.value, [])}>
              {option.label}
            </button>
          ))}
        </div>
      )}
      <span className="ask-hint">Or type something else below.</span>
    </>
  );
}

function TextAnswer({ ask, disabled, onAnswer }: AskCardProps) {
  const [text, setText] = useState('');
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    const answer = text.trim();
    if (answer === '' || disabled) return;
    onAnswer(answer, []);
    setText('');
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      submit();
    }
  };
  return (
    <form className="ask-text" onSubmit={submit}>
      <textarea
        rows={2}
        placeholder="Type your answer"
        aria-label={ask.question}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <button type="submit" className="btn primary small" disabled={disabled || text.trim() === ''}>
        <ArrowUp size={14} aria-hidden="true" />
        Send
      </button>
    </form>
  );
}

function FilesAnswer({ ask, disabled, files, onChooseFiles, onRemoveFile, onAnswer }: AskCardProps) {
  const multiple = ask.multiple === true;
  return (
    <>
      <div className="ask-drop">
        <FileUp size={18} aria-hidden="true" />
        <span>Drop {acceptPhrase(ask.accept, multiple)} here, or</span>
        <button type="button" className="btn small" disabled={disabled} onClick={onChooseFiles}>
          Choose {multiple ? 'files' : 'a file'}
        </button>
      </div>
      {files.length > 0 && (
        <div className="ask-picked">
          <div className="ask-chips">
            {files.map((node) => (
              <span key={node.id} className="ask-chip">
                <NodeThumb node={node} size={30} />
                <span className="ellipsis">{node.title}</span>
                <button type="button" className="btn icon ghost small" aria-label={`Remove ${node.title}`} onClick={() => onRemoveFile(node.id)}>
                  <X size={12} aria-hidden="true" />
                </button>
              </span>
            ))}
          </div>
          <button
            type="button"
            className="btn primary small"
            onClick={() =>
              onAnswer(
                '',
                files.map((node) => node.id),
              )
            }
          >
            <ArrowUp size={14} aria-hidden="true" />
            Send {files.length === 1 ? 'this file' : `${files.length} files`}
          </button>
        </div>
      )}
    </>
  );
}
